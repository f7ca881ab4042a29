#pragma once

#include <system_error>

namespace orvalis::platform {

// True for the system's "address already in use" error (Windows: 10048,
// WSAEADDRINUSE, and 10013, WSAEACCES, the answer for a port another socket
// holds exclusively; here: EADDRINUSE), whatever category the code carries.
bool is_address_in_use(const std::error_code& code);

// True for the system's "not permitted" answer to a bind (here: EACCES or
// EPERM, as for a port below 1024 without the cap_net_bind_service
// capability). Never on Windows, where any user may bind any port.
bool is_permission_denied(const std::error_code& code);

}  // namespace orvalis::platform
