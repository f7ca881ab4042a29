#include "session_end.h"

#include <windows.h>

#include <utility>

namespace orvalis::platform {
namespace {

// Touched only by the thread that created the window (its messages are
// dispatched there).
std::function<void(SessionEnd)> callback;
bool ended = false;

LRESULT CALLBACK session_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_QUERYENDSESSION:
            // Never holds up a log-off, a shutdown or a request to close.
            return TRUE;
        case WM_ENDSESSION:
            // wParam FALSE: the session goes on after all, and so does the
            // program. ENDSESSION_CLOSEAPP: the session goes on, but this
            // program is to close (its files are about to be replaced).
            if (wparam && !ended) {
                ended = true;
                if (callback) callback((lparam & ENDSESSION_CLOSEAPP) ? SessionEnd::close_app : SessionEnd::session);
            }
            return 0;
        default:
            return ::DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

bool install_session_end_handler(std::function<void(SessionEnd)> on_session_end) {
    callback = std::move(on_session_end);
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = session_window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"OrvalisScanUtility_SessionEnd";
    ::RegisterClassW(&wc);
    // A top-level window that is never shown: end-session messages go to
    // top-level windows only, not to message-only ones.
    return ::CreateWindowExW(0, wc.lpszClassName, L"Orvalis Scan Utility session", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                      nullptr, instance, nullptr) != nullptr;
}

}  // namespace orvalis::platform
