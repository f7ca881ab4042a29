#pragma once

// UTF-8 <-> UTF-16 for the Windows API: the engine keeps every path and
// name in UTF-8, and only the calls into Windows see wide strings.

#include <optional>
#include <string>
#include <string_view>

namespace orvalis::ftp::detail {

// Empty when `text` is not valid UTF-8 (or UTF-16).
std::optional<std::wstring> utf8_to_wide(std::string_view text);
std::optional<std::string> wide_to_utf8(std::wstring_view text);

// Converts from `code_page` with MultiByteToWideChar, refusing invalid bytes.
std::optional<std::wstring> code_page_to_wide(unsigned code_page, std::string_view bytes);

}  // namespace orvalis::ftp::detail
