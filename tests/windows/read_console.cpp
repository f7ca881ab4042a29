// Shows what the console of a running program holds, as a person in front of
// it would read it: the characters of its screen buffer, not the bytes that
// were written to it.
//   read_console <image name>
// Attaches to the console of the first process with that image name (for
// example orvalisscanutility.exe) and prints each line of its screen buffer
// as UTF-8, trailing blanks removed. Exit code 0 when it could read the
// buffer, 2 when no such process runs, 3 when its console cannot be read.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

DWORD find_process(const wchar_t* image) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD pid = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more && pid == 0; more = ::Process32NextW(snapshot, &entry)) {
        if (::lstrcmpiW(entry.szExeFile, image) == 0) pid = entry.th32ProcessID;
    }
    ::CloseHandle(snapshot);
    return pid;
}

std::string to_utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 4;
    const DWORD pid = find_process(argv[1]);
    if (pid == 0) return 2;
    // The output goes to the test through the standard output handle, which
    // stays what it was when the console changes.
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::FreeConsole();
    if (!::AttachConsole(pid)) return 3;
    const HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (screen == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(screen, &info)) return 3;
    std::string shown;
    std::vector<wchar_t> row(static_cast<std::size_t>(info.dwSize.X));
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD got = 0;
        if (!::ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &got))
            return 3;
        std::wstring line(row.data(), got);
        while (!line.empty() && line.back() == L' ') line.pop_back();
        shown += to_utf8(line) + "\n";
    }
    DWORD written = 0;
    ::WriteFile(out, shown.data(), static_cast<DWORD>(shown.size()), &written, nullptr);
    return 0;
}
