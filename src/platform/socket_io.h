#pragma once

// Socket calls made beside Asio, one implementation per operating system
// (socket_io_posix.cpp, socket_io_win.cpp).

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace orvalis::platform {

struct SendResult {
    std::size_t bytes = 0;
    bool sent = false;   // false: nothing went out
    bool retry = false;  // the socket was full (or the call interrupted): try again later
};

// Sends what the connected non-blocking socket takes now. A peer that has
// gone is an error here, never a signal that ends the process.
SendResult send_some(int socket, const char* data, std::size_t size);

// Acknowledges what has arrived on the connected TCP `socket` now instead of
// after the delayed ACK timer, where the system allows it (Linux:
// TCP_QUICKACK); elsewhere nothing.
void acknowledge_now(std::uintptr_t socket);

// Handing an accepted socket over from Asio to a library that then owns it
// (libssh). True where Asio can simply release it (POSIX systems). On
// Windows Asio ties its sockets to an I/O completion port, and such a
// socket cannot be released: the library gets a duplicate_socket() instead
// and Asio's is closed.
bool sockets_can_be_released();

// A duplicate of `socket` in this process, made without overlapped I/O, a
// socket of its own; -1 with `ec` set when it cannot be made. Needed on
// Windows only: elsewhere it gives operation_not_supported.
std::intptr_t duplicate_socket(std::uintptr_t socket, std::error_code& ec);

// Closes a socket that no Asio object owns (one released from Asio that
// could not be handed on).
void close_socket(std::uintptr_t socket);

}  // namespace orvalis::platform
