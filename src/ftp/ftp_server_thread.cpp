/*
 * Runs a function on a named thread whose end can be awaited with a time limit, which std::thread
 * alone cannot do. The thread fulfils a promise as its last step, and the liveness check, the
 * timed join and the destructor all read the matching future.
 */
#include "ftp_server_thread.h"

#include "platform/thread_name.h"

namespace orvalis {

FtpServerThread::FtpServerThread(std::string name, std::function<void()> body) : name_(std::move(name)) {
    std::promise<void> finished;
    done_ = finished.get_future().share();
    thread_ = std::thread([name = name_, body = std::move(body), finished = std::move(finished)]() mutable {
        platform::set_current_thread_name(name);
        try {
            body();
        } catch (...) {
            // The body reports its own errors; nothing may escape a thread.
        }
        finished.set_value();
    });
}

FtpServerThread::~FtpServerThread() {
    if (thread_.joinable()) {
        if (!is_alive()) thread_.join();
        else thread_.detach();
    }
}

bool FtpServerThread::is_alive() const {
    return done_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

bool FtpServerThread::join_for(std::chrono::milliseconds limit) {
    if (done_.wait_for(limit) != std::future_status::ready) return false;
    // Waits only for the thread's final instructions, as the promise is already fulfilled.
    if (thread_.joinable()) thread_.join();
    return true;
}

}  // namespace orvalis
