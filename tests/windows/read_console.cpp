// Shows what the console of a running program holds, as a person in front of
// it would read it: the characters of its screen buffer, not the bytes that
// were written to it.
//   read_console <image name>
// Attaches to the console of a process with that image name (for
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

// Every process with that image name: an earlier one without a console
// (from another test, say) may still be around.
std::vector<DWORD> find_processes(const wchar_t* image) {
    std::vector<DWORD> found;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (::lstrcmpiW(entry.szExeFile, image) == 0) found.push_back(entry.th32ProcessID);
    }
    ::CloseHandle(snapshot);
    return found;
}

std::string to_utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Why a console could not be read, for the test's message.
bool failed(const char* step, DWORD pid) {
    std::fprintf(stderr, "process %lu: %s failed, error %lu\n", static_cast<unsigned long>(pid), step,
                 static_cast<unsigned long>(::GetLastError()));
    return false;
}

// The lines of the console `pid` is attached to; false when it has none.
bool read_console_of(DWORD pid, std::string& shown) {
    ::FreeConsole();
    if (!::AttachConsole(pid)) return failed("AttachConsole", pid);
    const HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) return failed("opening CONOUT$", pid);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(screen, &info)) return failed("GetConsoleScreenBufferInfo", pid);
    std::vector<wchar_t> row(static_cast<std::size_t>(info.dwSize.X));
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD got = 0;
        if (!::ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &got))
            return failed("ReadConsoleOutputCharacterW", pid);
        std::wstring line(row.data(), got);
        while (!line.empty() && line.back() == L' ') line.pop_back();
        shown += to_utf8(line) + "\n";
    }
    ::CloseHandle(screen);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 4;
    const std::vector<DWORD> pids = find_processes(argv[1]);
    if (pids.empty()) return 2;
    // The output goes to the test through the standard output handle, which
    // stays what it was when the console changes.
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    for (const DWORD pid : pids) {
        std::string shown;
        if (!read_console_of(pid, shown)) continue;
        DWORD written = 0;
        ::WriteFile(out, shown.data(), static_cast<DWORD>(shown.size()), &written, nullptr);
        return 0;
    }
    return 3;
}
