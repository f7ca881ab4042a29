// Tells the program's session windows what Windows tells every top-level
// window when the session ends: first the question, then the end.
//   send_end_session [--close-app] [--wait] [--end]
// --close-app: the Restart Manager's form (ENDSESSION_CLOSEAPP), which asks
// the programs to close while the session goes on; otherwise a log-off.
// --wait: wait for a session window to appear first (at most two minutes)
// and send at once, while the program may still be starting up.
// --end: end each window's process once it has answered WM_ENDSESSION, as
// Windows does at log-off (exit code 99), so that a program still closing
// when it answers is cut off.
// Every window of the program's class gets the messages, as every running
// instance would. Exit code 0 when at least one window was found and every
// window answered the question with yes.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

constexpr wchar_t kClass[] = L"OrvalisScanUtility_SessionEnd";

BOOL CALLBACK collect(HWND hwnd, LPARAM out) {
    wchar_t name[64];
    if (::GetClassNameW(hwnd, name, 64) && std::wcscmp(name, kClass) == 0)
        reinterpret_cast<std::vector<HWND>*>(out)->push_back(hwnd);
    return TRUE;
}

std::vector<HWND> session_windows() {
    std::vector<HWND> found;
    ::EnumWindows(collect, reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    LPARAM reason = ENDSESSION_LOGOFF;
    bool wait = false;
    bool end = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--close-app") == 0) reason = ENDSESSION_CLOSEAPP;
        else if (std::strcmp(argv[i], "--wait") == 0) wait = true;
        else if (std::strcmp(argv[i], "--end") == 0) end = true;
    }
    std::vector<HWND> windows = session_windows();
    for (int waited = 0; wait && windows.empty() && waited < 120000; waited += 10) {
        ::Sleep(10);
        windows = session_windows();
    }
    if (windows.empty()) {
        std::puts("no session window");
        return 2;
    }
    for (HWND window : windows) {
        DWORD_PTR answer = 0;
        if (!::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, reason, SMTO_NORMAL, 60000, &answer)) {
            std::puts("no answer to WM_QUERYENDSESSION");
            return 3;
        }
        if (answer != TRUE) {
            std::puts("WM_QUERYENDSESSION answered no");
            return 4;
        }
    }
    // The program ends its process while handling this one, so no answer
    // is expected.
    for (HWND window : windows) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        const HANDLE process = end ? ::OpenProcess(PROCESS_TERMINATE, FALSE, pid) : nullptr;
        DWORD_PTR answer = 0;
        ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, reason, SMTO_NORMAL, 60000, &answer);
        if (process) {
            ::TerminateProcess(process, 99);
            ::CloseHandle(process);
        }
    }
    std::printf("session ended for %u window(s)\n", static_cast<unsigned>(windows.size()));
    return 0;
}
