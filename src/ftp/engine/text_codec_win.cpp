// CP949 decoding through Windows' own code page 949 (Unified Hangul Code).
#include "text_codec.h"

#include "detail/wide_text_win.h"

namespace orvalis::ftp {

std::optional<std::string> cp949_to_utf8(std::string_view bytes) {
    constexpr unsigned kCodePage949 = 949;
    const auto wide = detail::code_page_to_wide(kCodePage949, bytes);
    if (!wide) {
        return std::nullopt;
    }
    return detail::wide_to_utf8(*wide);
}

}  // namespace orvalis::ftp
