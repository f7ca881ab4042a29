#include "session_end.h"

#include "thread_name.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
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

// The titles tell an installer that closes the program before replacing its
// files whether it closed the windowed program, which it starts again
// afterwards, or a headless server.
constexpr const wchar_t* kWindowedTitle = L"Orvalis Scan Utility session";
constexpr const wchar_t* kHeadlessTitle = L"Orvalis Scan Utility headless session";

// The session window, owned by the calling thread; null when refused.
HWND create_session_window(std::function<void(SessionEnd)> on_session_end, const wchar_t* title) {
    callback = std::move(on_session_end);
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = session_window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"OrvalisScanUtility_SessionEnd";
    ::RegisterClassW(&wc);
    // A top-level window that is never shown: end-session messages go to
    // top-level windows only, not to message-only ones.
    return ::CreateWindowExW(0, wc.lpszClassName, title, WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                             nullptr, instance, nullptr);
}

// The thread of start_session_end_thread() and what it shares with the
// program's own end.
struct SessionThread {
    std::mutex mutex;
    std::condition_variable started;
    bool ready = false;
    bool created = false;
    DWORD id = 0;
    // A session end is being handled: the thread holds its answer.
    bool ending = false;
    // The program ends by itself: a session end that comes now is answered at once.
    bool stopping = false;
    std::thread thread;
};

// Never destroyed: a thread left holding its answer may use it until the
// process ends.
SessionThread& session_thread() {
    static auto* state = new SessionThread;
    return *state;
}

void run_session_thread(SessionThread& st, std::function<void(SessionEnd)> on_session_end,
                        std::chrono::milliseconds hold) {
    set_current_thread_name("session-end");
    // The thread's message queue exists before its id is handed out, so a
    // quit message posted at once is not lost.
    MSG msg;
    ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    const HWND window = create_session_window([&st, on_session_end = std::move(on_session_end), hold](SessionEnd why) {
        {
            const std::lock_guard lock(st.mutex);
            if (st.stopping) return;
            st.ending = true;
        }
        on_session_end(why);
        // The program ends the process once it has closed everything; till
        // then Windows must not have the answer.
        std::this_thread::sleep_for(hold);
    }, kHeadlessTitle);
    {
        const std::lock_guard lock(st.mutex);
        st.ready = true;
        st.created = window != nullptr;
        st.id = ::GetCurrentThreadId();
    }
    st.started.notify_all();
    if (!window) return;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
    ::DestroyWindow(window);
}

}  // namespace

bool install_session_end_handler(std::function<void(SessionEnd)> on_session_end) {
    return create_session_window(std::move(on_session_end), kWindowedTitle) != nullptr;
}

bool start_session_end_thread(std::function<void(SessionEnd)> on_session_end, std::chrono::milliseconds hold) {
    auto& st = session_thread();
    st.thread = std::thread(run_session_thread, std::ref(st), std::move(on_session_end), hold);
    std::unique_lock lock(st.mutex);
    st.started.wait(lock, [&] { return st.ready; });
    if (st.created) return true;
    lock.unlock();
    st.thread.join();
    return false;
}

void stop_session_end_thread() {
    auto& st = session_thread();
    if (!st.thread.joinable()) return;
    {
        const std::lock_guard lock(st.mutex);
        st.stopping = true;
        if (st.ending) {
            st.thread.detach();
            return;
        }
    }
    ::PostThreadMessageW(st.id, WM_QUIT, 0, 0);
    st.thread.join();
}

}  // namespace orvalis::platform
