#pragma once

// The wall clock in the user's time zone, as text.

#include <string>

namespace orvalis::platform {

// The current local time formatted with strftime's `format`
// (for example "%Y%m%d-%H%M%S").
std::string local_time_text(const char* format);

}  // namespace orvalis::platform
