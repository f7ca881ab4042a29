/*
 * Admits client connections against a total and a per-address limit. take() counts a newcomer in
 * and hands out a ClientSlot, whose destructor calls release() to count it out. When the total is
 * reached, room_for() picks a connection that has not logged in; take() then moves it from active_
 * to leaving_, where it stays until its slot is destroyed.
 */
#include "sftp/client_slots.h"

#include <algorithm>

namespace orvalis::sftp {

ClientSlot::ClientSlot(std::shared_ptr<ClientSlots> owner, std::string address, std::string peer,
                       std::uint64_t serial)
    : owner_(std::move(owner)), address_(std::move(address)), peer_(std::move(peer)), serial_(serial) {}

// Takes the owner's mutex, so no slot may be destroyed while that is held.
ClientSlot::~ClientSlot() { owner_->release(this); }

bool ClientSlot::log_in() {
    // Under the owner's lock: a place is taken back only while its client
    // has not logged in, so a session that logged in is never dropped.
    std::lock_guard lock(owner_->mutex_);
    if (dropped_.load()) return false;
    logged_in_ = true;
    return true;
}

ClientSlots::ClientSlots(std::size_t max_total, std::size_t max_per_address)
    : max_total_(max_total), max_per_address_(max_per_address) {}

std::size_t ClientSlots::in_use() const {
    std::lock_guard lock(mutex_);
    return active_.size();
}

void ClientSlots::release(ClientSlot* slot) {
    std::lock_guard lock(mutex_);
    if (leaving_.erase(slot) > 0) return;  // its place was given up already
    if (active_.erase(slot) == 0) return;
    auto it = per_address_.find(slot->address_);
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

ClientSlot* ClientSlots::room_for(const std::string& address) {
    // With a total limit of 10, ten displaced slots may still be ending; the next newcomer is then
    // refused.
    if (leaving_.size() >= std::max<std::size_t>(max_total_, 1)) return nullptr;
    std::map<std::string, std::size_t> not_logged_in;
    // With two idle connections from this address and two from another, the counts are 3 and 2, so
    // the newcomer's own address gives up its oldest.
    not_logged_in[address] = 1;
    for (const ClientSlot* s : active_) {
        if (!s->logged_in_) ++not_logged_in[s->address_];
    }
    ClientSlot* victim = nullptr;
    std::size_t victim_count = 0;
    for (ClientSlot* s : active_) {
        if (s->logged_in_) continue;
        const std::size_t count = not_logged_in[s->address_];
        if (victim == nullptr || count > victim_count || (count == victim_count && s->serial_ < victim->serial_)) {
            victim = s;
            victim_count = count;
        }
    }
    return victim;
}

ClientSlots::Admission ClientSlots::take(const std::string& address, const std::string& peer) {
    Admission admission;
    std::lock_guard lock(mutex_);
    auto& from_address = per_address_[address];
    // Checked before the total, so an address at its limit displaces nobody. Zero means no limit.
    if (max_per_address_ != 0 && from_address >= max_per_address_) {
        if (from_address == 0) per_address_.erase(address);
        admission.refused = Admission::Refusal::address;
        return admission;
    }
    if (max_total_ != 0 && active_.size() >= max_total_) {
        ClientSlot* victim = room_for(address);
        if (victim == nullptr) {
            // The lookup above made a zero entry; refused addresses must not pile up in the map.
            if (from_address == 0) per_address_.erase(address);
            admission.refused = Admission::Refusal::total;
            return admission;
        }
        victim->dropped_ = true;
        active_.erase(victim);
        leaving_.insert(victim);
        // Counted out here already: release() later finds the slot in leaving_ and leaves the
        // count alone.
        if (auto it = per_address_.find(victim->address_); it != per_address_.end() && --it->second == 0)
            per_address_.erase(it);
        admission.dropped_peer = victim->peer_;
    }
    // The victim's entry may have been the newcomer's own address's: look it up again.
    ++per_address_[address];
    admission.slot.reset(new ClientSlot(shared_from_this(), address, peer, ++next_serial_));
    active_.insert(admission.slot.get());
    return admission;
}

}  // namespace orvalis::sftp
