// CP949 decoding through Windows' own code page 949 (Unified Hangul Code).
#include "code_page.h"

#include "platform/wide_text_win.h"

namespace orvalis::platform {

std::optional<std::string> cp949_to_utf8(std::string_view bytes) {
    constexpr unsigned kCodePage949 = 949;
    // Invalid bytes are refused, never replaced: no name is stored with a
    // replacement character. What the code page gives is valid UTF-16.
    const auto wide = detail::code_page_to_wide(kCodePage949, bytes);
    if (!wide) {
        return std::nullopt;
    }
    return detail::to_utf8(*wide);
}

}  // namespace orvalis::platform
