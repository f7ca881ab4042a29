/*
 * Formats local time with the C library and does UTC calendar arithmetic with chrono. Local
 * conversions go through localtime_s, UTC ones in both directions through day counts.
 */
#include "local_time.h"

#include <chrono>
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

// Civil dates in UTC are computed with <chrono>, which (unlike the C
// library here) also covers the years before 1970.
BrokenDownTime broken_down_time(std::int64_t unix_time, bool gmt) {
    using namespace std::chrono;
    // If localtime_s rejects the time, control falls through and the result is in UTC instead.
    if (!gmt) {
        const auto t = static_cast<std::time_t>(unix_time);
        std::tm tm{};
        if (::localtime_s(&tm, &t) == 0) {
            return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
        }
    }
    const sys_seconds t{seconds{unix_time}};
    // floor rounds towards the past, keeping the time of day non-negative: -1 gives the day
    // 1969-12-31 and 23:59:59, where truncation would give 1970-01-01 and minus one second.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> hms{t - day};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hms.hours().count()),
            static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count())};
}

std::optional<std::int64_t> unix_time_from_utc(const BrokenDownTime& t) {
    using namespace std::chrono;
    // The sums below would accept any numbers, so the ranges are checked first. Second 60 is
    // allowed and carries into the next minute.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
        t.minute > 59 || t.second < 0 || t.second > 60) {
        return std::nullopt;
    }
    // Out-of-range days roll over into the next month, as timegm() does.
    const auto first = sys_days{year{t.year} / month{static_cast<unsigned>(t.month)} / day{1}};
    // April 31 is April 1 plus 30 days, so it becomes May 1.
    const auto when = first + days{t.day - 1} + hours{t.hour} + minutes{t.minute} + seconds{t.second};
    return static_cast<std::int64_t>(duration_cast<seconds>(when.time_since_epoch()).count());
}

std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace orvalis::platform
