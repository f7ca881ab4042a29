#include "security/login_penalties.h"

#include <algorithm>

namespace orvalis::security {

using std::chrono::milliseconds;

LoginPenalties::LoginPenalties(LoginPenaltyPolicy policy, Now now)
    : policy_(std::move(policy)), now_(now ? std::move(now) : Now(Clock::now)) {}

milliseconds LoginPenalties::penalty_length(unsigned earlier_penalties) const {
    // Doubled once per earlier penalty, stopping at the cap (no overflow
    // however long an address keeps failing).
    milliseconds length = policy_.first_penalty;
    for (unsigned i = 0; i < earlier_penalties && length < policy_.max_penalty; ++i) {
        length *= 2;
    }
    return std::min(length, policy_.max_penalty);
}

void LoginPenalties::erase(Table::iterator it) {
    order_.erase(it->second.order);
    table_.erase(it);
}

bool LoginPenalties::refresh(Table::iterator it, Clock::time_point now) {
    Entry& e = it->second;
    if (e.penalties > 0) {
        // Quiet for a whole window after its last penalty: forgotten.
        if (now >= e.until + policy_.window) {
            erase(it);
            return false;
        }
        return true;
    }
    std::erase_if(e.failures, [&](Clock::time_point t) { return now - t >= policy_.window; });
    if (e.failures.empty()) {
        erase(it);
        return false;
    }
    return true;
}

milliseconds LoginPenalties::remaining(const std::string& address) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    auto it = table_.find(address);
    if (it == table_.end() || !refresh(it, now) || now >= it->second.until) {
        return milliseconds::zero();
    }
    // Rounded up, so that a wait still running never reads as zero.
    return std::chrono::ceil<milliseconds>(it->second.until - now);
}

milliseconds LoginPenalties::failed(const std::string& address) {
    if (policy_.failures == 0 || policy_.max_addresses == 0) {
        return milliseconds::zero();
    }
    const auto now = now_();
    std::lock_guard lock(mutex_);
    auto it = table_.find(address);
    if (it != table_.end() && refresh(it, now)) {
        // Most recent first: the one dropped when the table is full is the
        // address whose last failure is oldest.
        order_.splice(order_.begin(), order_, it->second.order);
    } else {
        if (table_.size() >= policy_.max_addresses) {
            erase(table_.find(order_.back()));
        }
        order_.push_front(address);
        it = table_.emplace(address, Entry{}).first;
        it->second.order = order_.begin();
    }
    Entry& e = it->second;
    if (now < e.until) {
        // A login checked while the penalty began elsewhere (another session
        // of the same address): the penalty runs already.
        return milliseconds::zero();
    }
    if (e.penalties == 0) {
        e.failures.push_back(now);
        if (e.failures.size() < policy_.failures) {
            return milliseconds::zero();
        }
        e.failures.clear();
        e.failures.shrink_to_fit();
    }
    const milliseconds length = penalty_length(e.penalties);
    ++e.penalties;
    e.until = now + length;
    return length;
}

void LoginPenalties::succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (auto it = table_.find(address); it != table_.end()) {
        erase(it);
    }
}

std::size_t LoginPenalties::size() const {
    std::lock_guard lock(mutex_);
    return table_.size();
}

std::shared_ptr<LoginPenalties> process_login_penalties() {
    static const auto table = std::make_shared<LoginPenalties>();
    return table;
}

}  // namespace orvalis::security
