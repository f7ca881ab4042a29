#pragma once

#include <system_error>

namespace orvalis::platform {

// True for the system's "address already in use" error (Windows: 10048,
// WSAEADDRINUSE; here: EADDRINUSE), whatever category the code carries.
bool is_address_in_use(const std::error_code& code);

}  // namespace orvalis::platform
