#pragma once

// Hands an accepted socket over from Asio to libssh, which then owns it
// (platform/socket_io.h says how each system allows it).

#include <asio/ip/tcp.hpp>

#include <cstdint>

namespace orvalis::sftp {

// The native socket of `peer`, which no longer owns it; -1 with `ec` set
// when it cannot be taken.
std::intptr_t take_native_socket(asio::ip::tcp::socket& peer, asio::error_code& ec);

}  // namespace orvalis::sftp
