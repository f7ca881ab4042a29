#include "signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace orvalis::platform {

void install_quit_request_handler(std::function<void()> on_quit_request) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked here, inherited by every thread started later, and taken only
    // by the waiting thread below.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, cb = std::move(on_quit_request)] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0) cb();
        }
    }).detach();
}

}  // namespace orvalis::platform
