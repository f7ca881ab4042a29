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

}  // namespace orvalis::platform
