#include "socket_io.h"

#include <sys/socket.h>

#include <cerrno>

namespace orvalis::ftp::detail {

SendResult send_some(int socket, const char* data, std::size_t size) {
    // MSG_NOSIGNAL, as Asio sends: a closed peer gives EPIPE, not SIGPIPE.
    const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
        return {static_cast<std::size_t>(n), true, false};
    }
    return {0, false, errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR};
}

}  // namespace orvalis::ftp::detail
