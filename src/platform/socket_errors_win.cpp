#include "socket_errors.h"

#include <winsock2.h>

namespace orvalis::platform {

// Asio reports Winsock errors in its own category: compare the raw value.
// A bind answered with 10013 (WSAEACCES) meets a port that another socket
// holds exclusively (SO_EXCLUSIVEADDRUSE, as this program's listeners do) or
// that the system reserves: on Windows any user may bind any port, so that
// too means "in use".
bool is_address_in_use(const std::error_code& code) {
    return code == std::errc::address_in_use || code.value() == WSAEADDRINUSE || code.value() == WSAEACCES;
}

// No port needs privileges on Windows.
bool is_permission_denied(const std::error_code&) { return false; }

std::string privileged_port_hint(const std::filesystem::path&) { return {}; }

}  // namespace orvalis::platform
