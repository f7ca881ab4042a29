#include "net_table.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace fs = std::filesystem;

namespace orvalis::platform {
namespace {

constexpr ULONGLONG kTimeLimitMs = 10'000;

struct Handle {
    HANDLE h = nullptr;
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

std::string last_error_text(const char* what) {
    return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

// `netstat -an` in a hidden window, its output collected, at most 10 s.
ConnectionTable read_connection_table(const fs::path&) {
    ConnectionTable table;

    // The program from the system folder, never one found in the current
    // folder first.
    wchar_t system_dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        table.error = last_error_text("GetSystemDirectory");
        return table;
    }
    const std::wstring program = std::wstring(system_dir) + L"\\netstat.exe";
    std::wstring command = L"\"" + program + L"\" -an";

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    Handle read_end, write_end;
    if (!CreatePipe(&read_end.h, &write_end.h, &sa, 0)) {
        table.error = last_error_text("CreatePipe");
        return table;
    }
    SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = nullptr;
    si.hStdOutput = write_end.h;
    si.hStdError = write_end.h;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &si, &pi)) {
        table.error = last_error_text("CreateProcess netstat");
        return table;
    }
    Handle process, thread;
    process.h = pi.hProcess;
    thread.h = pi.hThread;
    write_end.reset();  // the child holds the only write end now: end of output is end of file

    std::string output;
    const ULONGLONG deadline = GetTickCount64() + kTimeLimitMs;
    bool exited = false;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(read_end.h, nullptr, 0, nullptr, &available, nullptr)) break;  // child closed the pipe
        if (available > 0) {
            char buf[4096];
            DWORD got = 0;
            if (!ReadFile(read_end.h, buf, sizeof buf, &got, nullptr) || got == 0) break;
            output.append(buf, got);
            continue;
        }
        if (exited) break;
        if (GetTickCount64() >= deadline) {
            TerminateProcess(process.h, 1);
            WaitForSingleObject(process.h, 1000);
            table.error = "netstat did not finish within 10 seconds";
            return table;
        }
        exited = WaitForSingleObject(process.h, 50) == WAIT_OBJECT_0;
    }
    WaitForSingleObject(process.h, static_cast<DWORD>(deadline > GetTickCount64() ? deadline - GetTickCount64() : 0));
    DWORD code = 1;
    if (!GetExitCodeProcess(process.h, &code) || code == STILL_ACTIVE) {
        TerminateProcess(process.h, 1);
        table.error = "netstat did not finish within 10 seconds";
        return table;
    }
    if (code != 0) {
        table.error = "netstat exited with code " + std::to_string(code);
        return table;
    }
    // Lines end in CR LF; the callers split at LF.
    table.text.reserve(output.size());
    for (char c : output)
        if (c != '\r') table.text += c;
    table.ok = true;
    return table;
}

}  // namespace orvalis::platform
