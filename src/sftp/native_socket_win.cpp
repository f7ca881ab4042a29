#include "sftp/native_socket.h"

#include <winsock2.h>
#include <windows.h>

namespace orvalis::sftp {

// Asio ties its sockets to an I/O completion port, and such a socket cannot
// be released. A duplicate of it in this process, made without overlapped
// I/O, is a socket of its own that libssh can use; Asio's is then closed.
std::intptr_t take_native_socket(asio::ip::tcp::socket& peer, asio::error_code& ec) {
    WSAPROTOCOL_INFOW info;
    if (::WSADuplicateSocketW(peer.native_handle(), ::GetCurrentProcessId(), &info) != 0) {
        ec = asio::error_code(::WSAGetLastError(), asio::error::get_system_category());
        return -1;
    }
    const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                     WSA_FLAG_NO_HANDLE_INHERIT);
    if (copy == INVALID_SOCKET) {
        ec = asio::error_code(::WSAGetLastError(), asio::error::get_system_category());
        return -1;
    }
    asio::error_code ignored;
    peer.close(ignored);
    ec.clear();
    return static_cast<std::intptr_t>(copy);
}

}  // namespace orvalis::sftp
