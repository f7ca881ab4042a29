#include "signals.h"

#include <windows.h>

#include <mutex>
#include <utility>

namespace orvalis::platform {
namespace {

std::mutex callback_mutex;
std::function<void()> callback;

// Windows runs console control handlers on a thread of their own.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            std::function<void()> cb;
            {
                const std::lock_guard lock(callback_mutex);
                cb = callback;
            }
            if (cb) {
                cb();
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

void install_quit_request_handler(std::function<void()> on_quit_request) {
    {
        const std::lock_guard lock(callback_mutex);
        callback = std::move(on_quit_request);
    }
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace orvalis::platform
