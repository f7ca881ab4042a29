// CP949 decoding through iconv (glibc).
#include "code_page.h"

#include <iconv.h>

#include <cerrno>

namespace orvalis::platform {

std::optional<std::string> cp949_to_utf8(std::string_view bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP949");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    // A CP949 character takes one or two bytes and at most three in UTF-8, so the buffer cannot
    // run out: 4 input bytes get 16, and two Hangul syllables fill 6.
    std::string out(bytes.size() * 3 + 4, '\0');
    char* in_ptr = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* out_ptr = out.data();
    std::size_t out_left = out.size();
    const std::size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1) || in_left != 0) {
        return std::nullopt;
    }
    // Cuts the unused tail: 16 - 10 leaves those 6 bytes.
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace orvalis::platform
