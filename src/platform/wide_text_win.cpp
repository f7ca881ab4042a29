/*
 * Converts between UTF-8, code pages and UTF-16 by calling the system twice, first for the length
 * and then to fill a string of that size. The lenient pair gives an empty string when sizing
 * fails, while the strict conversion gives nullopt. Path and error texts go through the lenient
 * pair.
 */
#include "wide_text_win.h"

#include <windows.h>

#include <climits>

namespace orvalis::platform::detail {

std::wstring to_wide(std::string_view utf8) {
    // The system call rejects a zero length.
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::optional<std::wstring> code_page_to_wide(unsigned code_page, std::string_view bytes) {
    if (bytes.empty()) {
        // Empty input is valid, so it must not look like the nullopt of a failed decoding.
        return std::wstring();
    }
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const int in_size = static_cast<int>(bytes.size());
    // With MB_ERR_INVALID_CHARS a malformed byte makes the call return 0 instead of being
    // replaced.
    const int size = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), in_size, nullptr, 0);
    if (size <= 0) {
        return std::nullopt;
    }
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    if (::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), in_size, out.data(), size) != size) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::wstring> to_wide_exact(std::string_view utf8) { return code_page_to_wide(CP_UTF8, utf8); }

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(to_wide(utf8)); }

std::string windows_error_text(unsigned long error) {
    wchar_t* buffer = nullptr;
    // The system allocates the text and stores its address in buffer, hence the cast and the
    // LocalFree below. Inserts such as %1 stay as they are, since no arguments are passed.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n > 0 && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    // "Denied.\r\n" becomes "Denied", ready to be set inside a longer message.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    if (text.empty()) return "error " + std::to_string(error);
    return to_utf8(text);
}

std::wstring wide_env(const wchar_t* name) {
    // This length includes the terminating null, the second does not: for "abc" n is 4 and got is
    // 3. If the variable grew in between, got is not below n and the result is empty.
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
    value.resize(got < n ? got : 0);
    return value;
}

}  // namespace orvalis::platform::detail
