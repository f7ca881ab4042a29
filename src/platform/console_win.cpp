#include "console.h"

#include "wide_text_win.h"

#include <windows.h>

#include <cstdio>

namespace orvalis::platform {
namespace {

// A standard handle that leads somewhere: a file, a pipe or a console. A
// program of the windows subsystem started without redirection has none.
bool usable(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

bool is_console(HANDLE h) {
    DWORD mode = 0;
    return usable(h) && ::GetConsoleMode(h, &mode);
}

// The console's output buffer for the standard handle `which`, and the C
// runtime's stream on it, when the handle was not given by the parent.
void use_console_for(DWORD which, FILE* stream, const wchar_t* device, const char* c_device, const char* mode) {
    if (usable(::GetStdHandle(which))) return;
    const HANDLE h = ::CreateFileW(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    ::SetStdHandle(which, h);
    // The C runtime's stream had no descriptor behind it; it gets the console.
    if (std::freopen(c_device, mode, stream)) std::setvbuf(stream, nullptr, _IONBF, 0);
}

}  // namespace

void write_stdout(std::string_view text) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!is_console(out)) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return;
    }
    // Whatever the C runtime still holds goes first, so lines stay in order.
    std::fflush(stdout);
    const std::wstring wide = detail::to_wide(text);
    const wchar_t* p = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
        // The console takes a bounded amount per call.
        const DWORD chunk = static_cast<DWORD>(left < 8192 ? left : 8192);
        DWORD written = 0;
        if (!::WriteConsoleW(out, p, chunk, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

bool attach_parent_console() {
    const bool all_redirected = usable(::GetStdHandle(STD_OUTPUT_HANDLE)) &&
                                usable(::GetStdHandle(STD_ERROR_HANDLE)) && usable(::GetStdHandle(STD_INPUT_HANDLE));
    if (all_redirected) return false;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    use_console_for(STD_OUTPUT_HANDLE, stdout, L"CONOUT$", "CONOUT$", "w");
    use_console_for(STD_ERROR_HANDLE, stderr, L"CONOUT$", "CONOUT$", "w");
    use_console_for(STD_INPUT_HANDLE, stdin, L"CONIN$", "CONIN$", "r");
    return true;
}

}  // namespace orvalis::platform
