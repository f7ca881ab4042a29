#pragma once

// Per-address penalties for failed logins, shared by the FTP, FTPS and SFTP
// servers: an address that fails too often within a time window has its
// further logins refused for a while (without its passwords being checked),
// each new penalty twice as long as the last up to a cap; a successful login
// forgets the address. The table is bounded: beyond `max_addresses` the
// address whose last failure is oldest is dropped.
//
//   LoginPenalties table;                        // 5 failures in 10 min -> 30 s, doubling to 15 min
//   if (table.remaining(ip) > 0ms) refuse();     // before the password is checked
//   else if (ok) table.succeeded(ip);
//   else if (auto p = table.failed(ip); p > 0ms) log("held back for p");
//
// Threads: every member may be called from any thread (one mutex). No Qt,
// std types only; the clock is injectable for tests.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvalis::security {

struct LoginPenaltyPolicy {
    // Failures within `window` that start the first penalty.
    unsigned failures = 5;
    std::chrono::milliseconds window{std::chrono::minutes(10)};
    std::chrono::milliseconds first_penalty{std::chrono::seconds(30)};
    std::chrono::milliseconds max_penalty{std::chrono::minutes(15)};
    // Addresses remembered at most.
    std::size_t max_addresses = 4096;
};

class LoginPenalties {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit LoginPenalties(LoginPenaltyPolicy policy = {}, Now now = Clock::now);

    // How long logins from `address` are still refused; zero when its
    // password is to be checked.
    std::chrono::milliseconds remaining(const std::string& address);
    // A failed login from `address`. Returns the length of the penalty this
    // failure starts, zero when it starts none: each penalty is reported
    // once, when it begins. After a penalty, every further failure before
    // the address has been quiet for a whole window starts the next one,
    // twice as long (at most max_penalty).
    std::chrono::milliseconds failed(const std::string& address);
    // A successful login: the address starts afresh.
    void succeeded(const std::string& address);

    // Addresses remembered now.
    std::size_t size() const;
    const LoginPenaltyPolicy& policy() const { return policy_; }

private:
    struct Entry {
        // Times of the failures within the window before the first penalty
        // (at most policy_.failures of them).
        std::vector<Clock::time_point> failures;
        Clock::time_point until{};  // end of the current (or last) penalty
        unsigned penalties = 0;     // penalties since the address was last quiet
        std::list<std::string>::iterator order;
    };
    using Table = std::unordered_map<std::string, Entry>;

    // Forgets what has gone stale by `now`; false when the entry is gone.
    bool refresh(Table::iterator it, Clock::time_point now);
    void erase(Table::iterator it);
    std::chrono::milliseconds penalty_length(unsigned earlier_penalties) const;

    const LoginPenaltyPolicy policy_;
    const Now now_;
    mutable std::mutex mutex_;
    Table table_;
    // Addresses by their last failure, most recent first.
    std::list<std::string> order_;
};

// The table the program's servers share (one per process, default policy),
// so that stopping and starting a server, or switching between them, does
// not wipe an address's record.
std::shared_ptr<LoginPenalties> process_login_penalties();

}  // namespace orvalis::security
