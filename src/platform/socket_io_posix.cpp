/*
 * Thin wrappers over the POSIX socket calls, where a send reports either its byte count or whether
 * the error was a passing one.
 */
#include "socket_io.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>

namespace orvalis::platform {

SendResult send_some(int socket, const char* data, std::size_t size) {
    // MSG_NOSIGNAL, as Asio sends: a closed peer gives EPIPE, not SIGPIPE.
    const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
        return {static_cast<std::size_t>(n), true, false};
    }
    // EINTR joins the full-buffer errors because the signal arrived before any byte was sent.
    return {0, false, errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR};
}

void acknowledge_now(std::uintptr_t socket) {
#if defined(TCP_QUICKACK)
    // Linux does not keep this option on for good, so one call may not cover later reads.
    const int on = 1;
    ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)socket;
#endif
}

bool sockets_can_be_released() { return true; }

std::intptr_t duplicate_socket(std::uintptr_t, std::error_code& ec) {
    ec = std::make_error_code(std::errc::operation_not_supported);
    return -1;
}

void close_socket(std::uintptr_t socket) { ::close(static_cast<int>(socket)); }

}  // namespace orvalis::platform
