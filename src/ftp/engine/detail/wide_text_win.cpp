/*
 * Converts text between Windows code pages, UTF-8 among them, and UTF-16. Each conversion calls
 * the Windows function twice, first to measure and then to fill a string of exactly that size, and
 * gives nullopt for malformed input instead of substituting characters.
 */
#include "wide_text_win.h"

#include <windows.h>

#include <climits>

namespace orvalis::ftp::detail {

std::optional<std::wstring> code_page_to_wide(unsigned code_page, std::string_view bytes) {
    // A zero length makes the Windows call fail, so empty text is answered here as a valid empty
    // result.
    if (bytes.empty()) {
        return std::wstring();
    }
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const int in_size = static_cast<int>(bytes.size());
    // With an explicit length no terminator is needed or counted: the two UTF-8 bytes of "é" give
    // a size of 1.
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

std::optional<std::wstring> utf8_to_wide(std::string_view text) { return code_page_to_wide(CP_UTF8, text); }

std::optional<std::string> wide_to_utf8(std::wstring_view text) {
    if (text.empty()) {
        return std::string();
    }
    // The API takes int lengths; a larger size would not survive the cast below.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const int in_size = static_cast<int>(text.size());
    const int size =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in_size, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in_size, out.data(), size, nullptr,
                              nullptr) != size) {
        return std::nullopt;
    }
    return out;
}

}  // namespace orvalis::ftp::detail
