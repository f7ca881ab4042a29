#include "socket_io.h"

#include <winsock2.h>

#include <algorithm>
#include <climits>

namespace orvalis::platform {

SendResult send_some(int socket, const char* data, std::size_t size) {
    // Windows raises no signal for a closed peer: a plain send.
    const int n = ::send(static_cast<SOCKET>(socket), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    if (n >= 0) {
        return {static_cast<std::size_t>(n), true, false};
    }
    const int error = ::WSAGetLastError();
    return {0, false, error == WSAEWOULDBLOCK || error == WSAEINTR};
}

// Windows has no counterpart of TCP_QUICKACK.
void acknowledge_now(std::uintptr_t) {}

}  // namespace orvalis::platform
