#include "socket_errors.h"

#include <cerrno>
#include <string>

namespace orvalis::platform {

bool is_address_in_use(const std::error_code& code) {
    // Asio's system category is its own class, so compare the raw value.
    return code == std::errc::address_in_use || code.value() == EADDRINUSE;
}

bool is_permission_denied(const std::error_code& code) {
    return code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
           code.value() == EACCES || code.value() == EPERM;
}

std::string privileged_port_hint(const std::filesystem::path& executable) {
    // The path in single quotes, as a shell reads it; a quote inside ends
    // the quoted part, stands escaped and opens a new one.
    std::string quoted = "'";
    for (char c : executable.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    return "1024 미만의 포트는 관리자 권한이 필요합니다. 1024 이상의 포트를 쓰거나, "
           "관리자가 이 프로그램에 포트 권한을 주어야 합니다:\n"
           "sudo setcap cap_net_bind_service=+ep " +
           quoted;
}

}  // namespace orvalis::platform
