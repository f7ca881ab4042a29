#include "socket_errors.h"

#include <cerrno>

namespace orvalis::platform {

bool is_address_in_use(const std::error_code& code) {
    // Asio's system category is its own class, so compare the raw value.
    return code == std::errc::address_in_use || code.value() == EADDRINUSE;
}

bool is_permission_denied(const std::error_code& code) {
    return code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
           code.value() == EACCES || code.value() == EPERM;
}

}  // namespace orvalis::platform
