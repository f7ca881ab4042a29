// Holds a file open the way a virus scanner or the search indexer does for a
// moment: others may read and write it, but not delete or replace it.
//   hold_file [--no-write-sharing] <path>
// --no-write-sharing: others may only read it, as while a program runs from
// it in another session.
// Prints "HELD" once the file is open, closes it when a line arrives on
// standard input (or at its end, or after a minute at most) and then prints
// "RELEASED".
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const bool write_sharing = !(argc == 3 && std::string(argv[1]) == "--no-write-sharing");
    if (argc != (write_sharing ? 2 : 3)) {
        std::puts("usage: hold_file [--no-write-sharing] <path>");
        return 2;
    }
    const char* name = argv[argc - 1];
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    std::wstring path(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, name, -1, path.data(), length);
    const DWORD sharing = write_sharing ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("cannot open: error %lu\n", ::GetLastError());
        return 3;
    }
    std::puts("HELD");
    std::fflush(stdout);
    // The line is read on a thread of its own, so that the minute bounds the wait.
    const HANDLE reader = ::CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
            char line[64];
            (void)std::fgets(line, sizeof line, stdin);
            return 0;
        },
        nullptr, 0, nullptr);
    if (reader) ::WaitForSingleObject(reader, 60000);
    ::CloseHandle(file);
    std::puts("RELEASED");
    std::fflush(stdout);
    return 0;
}
