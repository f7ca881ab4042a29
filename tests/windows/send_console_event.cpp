// Delivers a console control event to a running program the way Windows
// does: a thread of the system starts in the program at kernelbase's
// CtrlRoutine, which runs the program's console handlers. For the close,
// log-off and shutdown events Windows then ends the program once that thread
// has returned; this helper does the same, so a handler that returns before
// the program has finished closing lets the program be cut off here too.
//   send_console_event <image name> c|break|close|logoff|shutdown
// Exit code 0 when the event was delivered to the one process of that name
// and the program then ended by itself with exit code 0.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

struct Event {
    const char* name;
    DWORD code;
    bool ends_process;  // Windows ends the process after the handlers
};

constexpr Event kEvents[] = {
    {"c", CTRL_C_EVENT, false},          {"break", CTRL_BREAK_EVENT, false},
    {"close", CTRL_CLOSE_EVENT, true},   {"logoff", CTRL_LOGOFF_EVENT, true},
    {"shutdown", CTRL_SHUTDOWN_EVENT, true},
};

// The id of the one process whose image name is `image`, or 0.
DWORD find_process(const std::wstring& image) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    int count = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (::_wcsicmp(entry.szExeFile, image.c_str()) == 0) {
            found = entry.th32ProcessID;
            ++count;
        }
    }
    ::CloseHandle(snapshot);
    return count == 1 ? found : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::puts("usage: send_console_event <image name> c|break|close|logoff|shutdown");
        return 2;
    }
    const Event* event = nullptr;
    for (const Event& e : kEvents)
        if (std::strcmp(argv[2], e.name) == 0) event = &e;
    if (!event) {
        std::puts("unknown event");
        return 2;
    }
    const std::string narrow = argv[1];
    const DWORD pid = find_process(std::wstring(narrow.begin(), narrow.end()));
    if (!pid) {
        std::puts("not exactly one such process");
        return 3;
    }
    const HANDLE process = ::OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
    if (!process) {
        std::puts("cannot open the process");
        return 3;
    }
    // kernelbase lies at the same address in every process.
    const FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
    LPTHREAD_START_ROUTINE routine = nullptr;
    static_assert(sizeof routine == sizeof found);
    std::memcpy(&routine, &found, sizeof routine);
    if (!routine) {
        std::puts("no CtrlRoutine");
        return 3;
    }
    const HANDLE thread = ::CreateRemoteThread(process, nullptr, 0, routine,
                                               reinterpret_cast<void*>(static_cast<DWORD_PTR>(event->code)), 0, nullptr);
    if (!thread) {
        std::printf("cannot start the handler thread (error %lu)\n", ::GetLastError());
        return 3;
    }
    // The thread ends when the handlers return, with CtrlRoutine's result
    // (wine: 1 once a handler took the event), or when the program ends its
    // process, with the process's exit code (0 for a clean end). Looking at
    // whether the process still runs instead would race with its exit.
    ::WaitForSingleObject(thread, INFINITE);
    DWORD thread_code = 0;
    ::GetExitCodeThread(thread, &thread_code);
    ::CloseHandle(thread);
    if (event->ends_process && thread_code != 0) {
        std::puts("the handler returned while the program still ran: ended as Windows would");
        ::TerminateProcess(process, STATUS_CONTROL_C_EXIT);
    }
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    std::printf("the program ended with exit code %lu\n", code);
    return code == 0 ? 0 : 1;
}
