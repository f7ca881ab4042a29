/*
 * Takes the descriptor out of Asio's socket with release(), which leaves it open.
 */
#include "sftp/native_socket.h"

namespace orvalis::sftp {

std::intptr_t take_native_socket(asio::ip::tcp::socket& peer, asio::error_code& ec) {
    const auto handle = peer.release(ec);
    return ec ? -1 : static_cast<std::intptr_t>(handle);
}

}  // namespace orvalis::sftp
