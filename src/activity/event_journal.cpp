/*
 * Numbers each reported event, cuts its texts to size, folds it into the summary of its peer's
 * device and queues it, with limits on both stores. All of that is one step under mutex_, so a
 * reader sees an event's queue entry and its summary together or not at all. The readers return
 * copies, which later reports leave unchanged.
 */
#include "activity/event_journal.h"

#include "activity/overloaded.h"

#include <algorithm>
#include <utility>

namespace orvalis::activity {

namespace {

// Cuts `text` to at most `max_bytes` bytes plus "…", never inside a UTF-8
// sequence.
void clamp_text(std::string& text, std::size_t max_bytes) {
    // The limit does not count the ellipsis, so a cut text ends up slightly longer than max_bytes.
    if (text.size() <= max_bytes) return;
    // text[end] is the first byte to be dropped, and it exists because the text is longer than the
    // limit. With a limit of 4, "ab한" (5 bytes) steps back from 4 to 2 and becomes "ab…".
    std::size_t end = max_bytes;
    // Back to the first byte of a character (continuation bytes are 10xxxxxx).
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    text += "…";
}

// Every text field of the event within the limit, so that a device that
// sends long names cannot make the journal large.
void clamp_fields(ServerEvent& event, std::size_t max_bytes) {
    const auto clamp = [max_bytes](std::string& text) { clamp_text(text, max_bytes); };
    clamp(event.peer);
    std::visit(Overloaded{
                   [&](LoggedIn& e) { clamp(e.user); },
                   [&](LoginRefused& e) { clamp(e.user); },
                   [&](FileReceived& e) { clamp(e.name); },
                   [&](UploadCut& e) {
                       clamp(e.name);
                       clamp(e.leftover);
                   },
                   [&](PathRefused& e) { clamp(e.path); },
                   [&](TlsFailed& e) { clamp(e.offered); },
                   [&](ServerStartFailed& e) { clamp(e.reason); },
                   [&](AddressChanged& e) {
                       clamp(e.old_address);
                       clamp(e.new_address);
                   },
                   [](auto&) {},
               },
               event.detail);
}

}  // namespace

EventJournal::EventJournal(JournalLimits limits) : limits_(limits) {}

void EventJournal::report(const ServerEvent& event) {
    {
        std::lock_guard lock(mutex_);
        // The number is taken even when no events are kept, so last_seq() still advances.
        JournalEntry entry{++last_seq_, event};
        clamp_fields(entry.event, limits_.text_bytes);
        // Must come before the entry is moved into the deque. The device is looked up by the
        // clamped peer text.
        if (!entry.event.peer.empty()) update_device(entry);
        if (limits_.events == 0) {
            ++dropped_;
        } else {
            // One out for one in keeps the size at the limit. A limit of zero is handled apart,
            // because pop_front() on an empty deque is undefined.
            if (events_.size() == limits_.events) {
                events_.pop_front();
                ++dropped_;
            }
            events_.push_back(std::move(entry));
        }
    }
    // mutex_ is already released here, so the listener can call the readers without deadlock. It
    // must not call set_listener(), which takes this same non-recursive mutex. With several
    // reporting threads, the calls may come in another order than the seqs.
    std::lock_guard lock(listener_mutex_);
    if (listener_) listener_();
}

// The caller holds mutex_.
void EventJournal::update_device(const JournalEntry& entry) {
    const ServerEvent& event = entry.event;
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const DeviceSummary& d) { return d.address == event.peer; });
    if (it == devices_.end()) {
        // Also keeps the eviction below from erasing end() of an empty vector.
        if (limits_.devices == 0) return;
        if (devices_.size() == limits_.devices) {
            // An evicted device that reports again starts with fresh counts, at the end of the
            // list.
            devices_.erase(std::min_element(devices_.begin(), devices_.end(),
                                            [](const DeviceSummary& a, const DeviceSummary& b) {
                                                return a.last_seq < b.last_seq;
                                            }));
        }
        // The counts start at zero because the code below adds this event, as it does for a known
        // device.
        devices_.push_back(DeviceSummary{event.peer, event, entry.seq, 0, 0, std::nullopt});
        // push_back() may have moved the elements, so the old iterator can't be used.
        it = devices_.end() - 1;
    }
    it->last_event = event;
    it->last_seq = entry.seq;
    if (const auto* file = std::get_if<FileReceived>(&event.detail)) {
        ++it->files;
        it->bytes += file->bytes;
    }
    // Later events without a problem leave the last problem in place.
    if (event.is_problem()) it->last_problem = event;
}

std::vector<JournalEntry> EventJournal::events_after(std::uint64_t seq) const {
    std::lock_guard lock(mutex_);
    // The seqs in the deque are consecutive, so the first one after `seq`
    // is found by arithmetic.
    std::vector<JournalEntry> out;
    if (events_.empty() || seq >= events_.back().seq) return out;
    const std::uint64_t first = events_.front().seq;
    // With seqs 5 to 9 kept, asking after 6 skips 2 entries and starts at 7; asking after 3 skips
    // none, though 4 is already gone.
    const std::size_t skip = seq < first ? 0 : static_cast<std::size_t>(seq - first + 1);
    out.assign(events_.begin() + static_cast<std::ptrdiff_t>(skip), events_.end());
    return out;
}

std::vector<DeviceSummary> EventJournal::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

std::uint64_t EventJournal::last_seq() const {
    std::lock_guard lock(mutex_);
    return last_seq_;
}

std::uint64_t EventJournal::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void EventJournal::set_listener(Listener listener) {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
}

}  // namespace orvalis::activity
