#pragma once

// The events of this run, kept in memory for the activity window: the last
// events (older ones are dropped, so it never grows without bound) and one
// summary per device address seen, which outlives the device's dropped
// events. Nothing is written to disk.
//
// Threads: report() comes from the servers' threads, the readers from the
// GUI thread; one mutex guards the store. The listener runs on the reporting
// thread after the event is stored, outside that mutex, under a mutex of its
// own, so that set_listener() can promise that no call runs once it returns.

#include "activity/event_sink.h"
#include "activity/server_event.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvalis::activity {

struct JournalLimits {
    // Events kept; the oldest goes when a new one comes.
    std::size_t events = 1000;
    // Device summaries kept; beyond it the device heard from least recently
    // goes (a LAN has far fewer printers).
    std::size_t devices = 256;
    // Bytes kept of each text field (a file name, a user name); longer ones
    // are cut at a character boundary and end in "…".
    std::size_t text_bytes = 1024;
};

struct JournalEntry {
    // 1, 2, 3... in the order of report(); never reused in a run.
    std::uint64_t seq = 0;
    ServerEvent event;
};

struct DeviceSummary {
    std::string address;
    ServerEvent last_event;
    std::uint64_t last_seq = 0;
    std::uint64_t files = 0;
    // The sizes of the files received, added up.
    std::uint64_t bytes = 0;
    std::optional<ServerEvent> last_problem;
};

class EventJournal final : public EventSink {
public:
    explicit EventJournal(JournalLimits limits = {});
    EventJournal(const EventJournal&) = delete;
    EventJournal& operator=(const EventJournal&) = delete;

    // EventSink. An event with a peer address also updates that device.
    void report(const ServerEvent& event) override;

    // The kept events reported after `seq`, oldest first (all of them for 0).
    std::vector<JournalEntry> events_after(std::uint64_t seq) const;
    // One summary per device, in the order the devices were first seen.
    std::vector<DeviceSummary> devices() const;
    // The seq of the last event reported; 0 before the first.
    std::uint64_t last_seq() const;
    // How many events were dropped to keep within the limit.
    std::uint64_t dropped() const;
    const JournalLimits& limits() const { return limits_; }

    // Called after each report on the reporting thread; it should only hand
    // the news on, and must not report() itself. Replaces the one before;
    // once set_listener returns, the earlier listener is not running and
    // will not run again. An empty function removes it.
    using Listener = std::function<void()>;
    void set_listener(Listener listener);

private:
    void update_device(const JournalEntry& entry);

    const JournalLimits limits_;
    mutable std::mutex mutex_;
    std::deque<JournalEntry> events_;
    std::vector<DeviceSummary> devices_;
    std::uint64_t last_seq_ = 0;
    std::uint64_t dropped_ = 0;

    std::mutex listener_mutex_;
    Listener listener_;
};

}  // namespace orvalis::activity
