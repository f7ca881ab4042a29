/*
 * Formats the clock's local time in a 64-byte buffer; a failed conversion or too long a text gives
 * an empty string.
 */
#include "local_time.h"

#include <ctime>

namespace orvalis::platform {

std::string local_time_text(const char* format) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    if (::localtime_s(&tm, &t) != 0) return {};
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace orvalis::platform
