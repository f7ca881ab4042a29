#pragma once

// The wall clock in the user's time zone, as text, and calendar dates and
// times of a point in time.

#include <cstdint>
#include <optional>
#include <string>

namespace orvalis::platform {

// The current local time formatted with strftime's `format`
// (for example "%Y%m%d-%H%M%S").
std::string local_time_text(const char* format);

struct BrokenDownTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// `unix_time` (seconds since 1970-01-01 UTC) as a date and time in UTC
// (`gmt`) or in the user's time zone.
BrokenDownTime broken_down_time(std::int64_t unix_time, bool gmt);
// The seconds since 1970-01-01 of a date and time in UTC; nullopt when it
// names no point in time.
std::optional<std::int64_t> unix_time_from_utc(const BrokenDownTime& t);
std::int64_t now_unix();

}  // namespace orvalis::platform
