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
            // For these three Windows ends the process as soon as the handler
            // returns; the program's own thread closes the server and ends
            // the process itself, so this one waits for that (Windows' own
            // time limit still applies).
            if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
                ::Sleep(INFINITE);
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
