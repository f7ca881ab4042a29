#include "process.h"

#include "com_win.h"
#include "command_line_win.h"
#include "wide_text_win.h"

#include <windows.h>
#include <shellapi.h>

namespace orvalis::platform {
namespace {

struct Handle {
    HANDLE h = nullptr;
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        h = nullptr;
    }
};

// Runs `command_line` (its program `application`, or looked up on the search
// path when empty) without a console window, standard error collected.
ProcessResult run_command_line(const std::wstring& application, std::wstring command_line) {
    ProcessResult result;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    Handle read_end, write_end, null_in, null_out;
    if (!::CreatePipe(&read_end.h, &write_end.h, &sa, 0)) return result;
    ::SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
    null_in.h = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    null_out.h = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = null_in.h;
    si.hStdOutput = null_out.h;
    si.hStdError = write_end.h;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(application.empty() ? nullptr : application.c_str(), command_line.data(), nullptr, nullptr,
                          TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi))
        return result;
    Handle process, thread;
    process.h = pi.hProcess;
    thread.h = pi.hThread;
    write_end.reset();  // the child holds the only write end: its exit ends the output
    result.started = true;
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(read_end.h, buf, sizeof buf, &got, nullptr) && got > 0) {
        if (result.error_output.size() < 65536) result.error_output.append(buf, got);
    }
    ::WaitForSingleObject(process.h, INFINITE);
    DWORD code = 0;
    result.exit_code = ::GetExitCodeProcess(process.h, &code) ? static_cast<int>(code) : -1;
    return result;
}

std::wstring system_program(const wchar_t* name) {
    wchar_t dir[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return name;
    return std::wstring(dir, n) + L"\\" + name;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args) {
    std::wstring command_line = detail::quote_argument(detail::to_wide(program));
    for (const auto& a : args) command_line += L" " + detail::quote_argument(detail::to_wide(a));
    return run_command_line({}, std::move(command_line));
}

// cmd has its own quoting: inside double quotes only '%' (variables) still
// acts, and a path cannot hold '"'. Paths with either are refused rather
// than passed to a command interpreter.
ProcessResult copy_with_system_command(const std::string& source, const std::string& target) {
    for (const std::string* path : {&source, &target}) {
        if (path->empty() || path->find_first_of("\"%\r\n") != std::string::npos) return {};
    }
    const std::wstring cmd = system_program(L"cmd.exe");
    // /d: no AutoRun commands; /v:off: no delayed expansion ('!').
    std::wstring command_line = detail::quote_argument(cmd) + L" /d /v:off /c copy /b /y \"" + detail::to_wide(source) +
                                L"\" \"" + detail::to_wide(target) + L"\"";
    return run_command_line(cmd, std::move(command_line));
}

bool process_alive(long pid) {
    if (pid <= 0) return false;
    const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;  // exists, but not ours to look at
    DWORD code = 0;
    const bool alive = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return alive;
}

// Windows has no call that runs another program in the running process:
// a child would get a process id of its own and miss the console control
// events meant for this one. The caller then does the work itself.
void replace_process(const std::filesystem::path&, char**) {}

// ShellExecuteEx with the verb "runas" asks for the administrator's consent
// and starts the program elevated, which CreateProcess cannot do. COM is up
// for the call, as the shell may hand it to an extension.
ElevatedRun run_elevated(const std::filesystem::path& program, const std::string& parameters,
                         std::uintptr_t parent_window) {
    ElevatedRun result;
    detail::ComScope com;
    const std::wstring file = program.wstring();
    const std::wstring args = detail::to_wide(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = reinterpret_cast<HWND>(parent_window);
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = args.c_str();
    info.nShow = SW_HIDE;
    if (!::ShellExecuteExW(&info)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_CANCELLED) {
            result.status = ElevatedRun::Status::declined;
        } else {
            result.error = detail::windows_error_text(error);
        }
        return result;
    }
    if (!info.hProcess) {
        result.error = "no process was started";
        return result;
    }
    Handle process;
    process.h = info.hProcess;
    ::WaitForSingleObject(process.h, INFINITE);
    DWORD code = 0;
    result.status = ElevatedRun::Status::finished;
    result.exit_code = ::GetExitCodeProcess(process.h, &code) ? static_cast<int>(code) : -1;
    return result;
}

}  // namespace orvalis::platform
