// Tells the program's session window what Windows tells every top-level
// window at log-off: first the question, then the end. Exit code 0 when the
// window was found and answered the question with yes.
#include <windows.h>

#include <cstdio>

int main() {
    const HWND window = ::FindWindowW(L"OrvalisScanUtility_SessionEnd", nullptr);
    if (!window) {
        std::puts("no session window");
        return 2;
    }
    DWORD_PTR answer = 0;
    if (!::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &answer)) {
        std::puts("no answer to WM_QUERYENDSESSION");
        return 3;
    }
    if (answer != TRUE) {
        std::puts("WM_QUERYENDSESSION answered no");
        return 4;
    }
    // The program ends its process while handling this one, so no answer
    // is expected.
    ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &answer);
    std::puts("session ended");
    return 0;
}
