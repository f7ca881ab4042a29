// A TCP port for a test server, free on every IPv4 address a moment ago.
//
// The port comes from below the kernel's range for outgoing connections:
// the suite's many client connections (and their TIME_WAIT remains) keep
// ports of that range busy, so a port handed out by bind(0) and released
// again is often taken before the test binds it once more.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <random>

namespace orvalis_test {

#ifdef _WIN32
using socket_handle = SOCKET;
constexpr socket_handle kNoSocket = INVALID_SOCKET;
inline void close_socket(socket_handle s) { ::closesocket(s); }
// Winsock is set up once for the test process, before its first socket.
inline void need_sockets() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
#else
using socket_handle = int;
constexpr socket_handle kNoSocket = -1;
inline void close_socket(socket_handle s) { ::close(s); }
inline void need_sockets() {}
#endif

inline bool bindable(int port) {
    need_sockets();
    const socket_handle fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == kNoSocket) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close_socket(fd);
    return ok;
}

inline int free_port() {
    static std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int i = 0; i < 500; ++i) {
        const int port = pick(gen);
        if (bindable(port)) return port;
    }
    // Fall back to a port of the kernel's choice.
    const socket_handle fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close_socket(fd);
    return ntohs(a.sin_port);
}

}  // namespace orvalis_test
