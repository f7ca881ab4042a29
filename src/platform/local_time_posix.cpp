/*
 * Converts between Unix seconds and calendar fields with the C library, using the reentrant calls
 * that fill a local tm instead of a shared one.
 */
#include "local_time.h"

#include <ctime>

namespace orvalis::platform {

std::string local_time_text(const char* format) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // strftime returns 0 when the text and its terminator do not fit in 64 bytes, which gives an
    // empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

BrokenDownTime broken_down_time(std::int64_t unix_time, bool gmt) {
    const auto t = static_cast<time_t>(unix_time);
    std::tm tm{};
    if (gmt) {
        gmtime_r(&t, &tm);
    } else {
        localtime_r(&t, &tm);
    }
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::optional<std::int64_t> unix_time_from_utc(const BrokenDownTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    const time_t result = timegm(&tm);
    // timegm returns -1 for failure but also for 1969-12-31 23:59:59, so that day is let through.
    if (result == static_cast<time_t>(-1) && !(t.year == 1969 && t.month == 12 && t.day == 31)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(result);
}

std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace orvalis::platform
