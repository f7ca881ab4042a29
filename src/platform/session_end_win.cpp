#include "session_end.h"

#include <windows.h>

#include <utility>

namespace orvalis::platform {
namespace {

// Touched only by the thread that created the window (its messages are
// dispatched there).
std::function<void()> callback;
bool ended = false;

LRESULT CALLBACK session_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_QUERYENDSESSION:
            // Never holds up a log-off or shutdown.
            return TRUE;
        case WM_ENDSESSION:
            // wParam FALSE: the session goes on after all.
            if (wparam && !ended) {
                ended = true;
                if (callback) callback();
            }
            return 0;
        default:
            return ::DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

bool install_session_end_handler(std::function<void()> on_session_end) {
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
