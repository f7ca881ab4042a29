#pragma once

#include <system_error>

namespace orvalis::platform {

// True for the system's "address already in use" error (Windows: 10048,
// WSAEADDRINUSE; here: EADDRINUSE), whatever category the code carries.
bool is_address_in_use(const std::error_code& code);

// True for the system's "not permitted" answer to a bind (Windows: 10013,
// WSAEACCES; here: EACCES or EPERM, as for a port below 1024 without the
// cap_net_bind_service capability).
bool is_permission_denied(const std::error_code& code);

}  // namespace orvalis::platform
