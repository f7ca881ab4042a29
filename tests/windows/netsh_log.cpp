// Stands in for the system's netsh.exe in the wine prefix of a test (wine's
// own accepts firewall commands and does nothing): each run appends its
// arguments, as the C runtime splits the command line, to netsh.log beside
// this program, one run a line, the arguments separated by tabs, in UTF-8.
// Ends with exit code 0.
#include <windows.h>
#include <shellapi.h>

#include <string>

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv) return 1;
    std::wstring line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += L'\t';
        line += argv[i];
    }
    line += L'\n';
    ::LocalFree(argv);

    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 1;
    std::wstring log(path, n);
    log.erase(log.find_last_of(L'\\') + 1);
    log += L"netsh.log";

    const int size = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), size, nullptr, nullptr);
    const HANDLE file = ::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    ::CloseHandle(file);
    return ok && written == utf8.size() ? 0 : 1;
}
