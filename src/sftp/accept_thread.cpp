/*
 * Runs a body on a detached thread that marks its end in a State it shares with the AcceptThread,
 * whose join_for() and is_alive() read that mark.
 */
#include "sftp/accept_thread.h"

#include "sftp/sftp_console_log.h"

#include <exception>
#include <thread>

namespace orvalis::sftp {

AcceptThread::AcceptThread(std::function<void()> body) : state_(std::make_shared<State>()) {
    // Holds its own reference to the state, as the thread may outlive the AcceptThread.
    std::thread([state = state_, body = std::move(body)] {
        try {
            body();
        } catch (const std::exception& e) {
            sftp_logger()->error("Unexpected error in SFTP server thread: {}", e.what());
        } catch (...) {
            sftp_logger()->error("Unexpected error in SFTP server thread");
        }
        {
            // Under the mutex, or a join_for() about to sleep could miss the notification.
            std::lock_guard lock(state->mutex);
            state->done = true;
        }
        state->done_changed.notify_all();
    }).detach();
}

bool AcceptThread::join_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->done_changed.wait_for(lock, timeout, [this] { return state_->done; });
}

bool AcceptThread::is_alive() const {
    std::lock_guard lock(state_->mutex);
    return !state_->done;
}

}  // namespace orvalis::sftp
