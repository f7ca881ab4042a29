// The PC's LAN address as a test sets it, for the address watch: a source
// that counts how often it was read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace orvalis::test {

// An address that the test sets, counting how often the watcher read it.
class FakeAddress {
public:
    void set(std::string address) {
        std::lock_guard lock(mutex_);
        address_ = std::move(address);
    }
    std::string read() {
        std::lock_guard lock(mutex_);
        ++reads_;
        changed_.notify_all();
        return address_;
    }
    // True once it was read `count` times in all.
    bool wait_for_reads(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return reads_ >= count; });
    }
    // How often it was read so far.
    int reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string address_;
    int reads_ = 0;
};

}  // namespace orvalis::test
