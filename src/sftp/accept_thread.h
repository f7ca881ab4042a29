#pragma once

// The SFTP manager's accept loop thread: it never keeps the process alive
// (it is detached) but can still be waited for with a time limit and asked
// whether it runs.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace orvalis::sftp {

class AcceptThread {
public:
    explicit AcceptThread(std::function<void()> body);

    // Waits until the thread's body has returned, at most `timeout`; true
    // when it has.
    bool join_for(std::chrono::milliseconds timeout);
    bool is_alive() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable done_changed;
        bool done = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace orvalis::sftp
