#include "sftp/native_socket.h"

#include "platform/socket_io.h"

namespace orvalis::sftp {

std::intptr_t take_native_socket(asio::ip::tcp::socket& peer, asio::error_code& ec) {
    if (platform::sockets_can_be_released()) {
        const auto handle = peer.release(ec);
        return ec ? -1 : static_cast<std::intptr_t>(handle);
    }
    // Asio ties its sockets to an I/O completion port, and such a socket
    // cannot be released. A duplicate of it in this process, made without
    // overlapped I/O, is a socket of its own that libssh can use; Asio's is
    // then closed.
    const std::intptr_t copy = platform::duplicate_socket(static_cast<std::uintptr_t>(peer.native_handle()), ec);
    if (copy < 0) {
        return -1;
    }
    asio::error_code ignored;
    peer.close(ignored);
    ec.clear();
    return copy;
}

}  // namespace orvalis::sftp
