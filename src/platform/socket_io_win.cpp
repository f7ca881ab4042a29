/*
 * The same socket operations over Winsock, where a socket is duplicated by describing it for this
 * very process and opening a second descriptor from that description.
 */
#include "socket_io.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <climits>

namespace orvalis::platform {

// Winsock takes the length as an int, so a larger buffer is cut to INT_MAX and the returned count
// shows how much went out.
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

bool sockets_can_be_released() { return false; }

std::intptr_t duplicate_socket(std::uintptr_t socket, std::error_code& ec) {
    WSAPROTOCOL_INFOW info;
    if (::WSADuplicateSocketW(static_cast<SOCKET>(socket), ::GetCurrentProcessId(), &info) != 0) {
        ec = std::error_code(::WSAGetLastError(), std::system_category());
        return -1;
    }
    // Family, type and protocol all come from info; the flag keeps child processes from inheriting
    // the copy.
    const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                     WSA_FLAG_NO_HANDLE_INHERIT);
    if (copy == INVALID_SOCKET) {
        ec = std::error_code(::WSAGetLastError(), std::system_category());
        return -1;
    }
    // The caller's ec may still hold an earlier error.
    ec.clear();
    return static_cast<std::intptr_t>(copy);
}

void close_socket(std::uintptr_t socket) { ::closesocket(static_cast<SOCKET>(socket)); }

}  // namespace orvalis::platform
