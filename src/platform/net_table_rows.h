#pragma once

// The netstat-style lines both connection-table implementations render.
// Internal to the platform layer.

#include <string>

namespace orvalis::platform::detail {

// Windows' column layout: two blanks, the protocol padded to 7, both
// addresses padded to 23 (at least one blank after each), then the state.
std::string render_netstat_row(const std::string& local, const std::string& remote, const char* state);

// The heading lines `netstat -an` prints before the rows.
extern const char* const kNetstatHeading;

}  // namespace orvalis::platform::detail
