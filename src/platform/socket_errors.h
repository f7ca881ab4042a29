#pragma once

#include <filesystem>
#include <string>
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

// What the user can do about a bind that `is_permission_denied` refused, as
// text for the user (Korean): take a port from 1024 up, or have the
// administrator grant `executable` the capability (the setcap command line).
// Empty on Windows, which has no such limit.
std::string privileged_port_hint(const std::filesystem::path& executable);

}  // namespace orvalis::platform
