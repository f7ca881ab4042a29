#pragma once

// A background thread that never keeps the process alive: its owner may wait
// for it with a time limit and then let it go. Dropping the last reference
// to a running thread detaches it instead of blocking or aborting.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace orvalis {

class ServerThread {
public:
    // Starts `body` on a new thread with the given name.
    ServerThread(std::string name, std::function<void()> body);
    ~ServerThread();
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    const std::string& name() const { return name_; }
    bool is_alive() const;
    // Waits at most `limit`; true when the thread has ended (it is then joined).
    bool join_for(std::chrono::milliseconds limit);

private:
    std::string name_;
    std::shared_future<void> done_;
    std::thread thread_;
};

}  // namespace orvalis
