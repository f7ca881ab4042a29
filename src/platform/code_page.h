#pragma once

// Text in a Windows code page as UTF-8, one implementation per operating
// system (code_page_posix.cpp through iconv, code_page_win.cpp through the
// system's own tables).

#include <optional>
#include <string>
#include <string_view>

namespace orvalis::platform {

// CP949 (UHC, a superset of EUC-KR) to UTF-8; empty when the bytes are not
// valid CP949.
std::optional<std::string> cp949_to_utf8(std::string_view bytes);

}  // namespace orvalis::platform
