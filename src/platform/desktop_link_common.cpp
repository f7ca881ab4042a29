#include "desktop_link.h"

#include <string_view>

namespace orvalis::platform {

// file:///home/u/scan, file:///C:/scan: the UTF-8 bytes of the '/'-separated
// path, percent-encoded as RFC 3986 wants for a path (unreserved characters,
// sub-delimiters, ":", "@" and "/" stay as they are).
std::string file_url(const std::filesystem::path& absolute_path) {
    static const char* hex = "0123456789ABCDEF";
    const std::u8string generic = absolute_path.generic_u8string();
    std::string url = "file://";
    if (generic.empty() || generic.front() != u8'/') url += '/';  // a drive letter
    for (const char8_t ch : generic) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xf];
        }
    }
    return url;
}

}  // namespace orvalis::platform
