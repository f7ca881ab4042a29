// A TCP port for a test server, free on every IPv4 address a moment ago.
//
// The port comes from below the kernel's range for outgoing connections:
// the suite's many client connections (and their TIME_WAIT remains) keep
// ports of that range busy, so a port handed out by bind(0) and released
// again is often taken before the test binds it once more.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace orvalis_test {

inline bool bindable(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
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
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace orvalis_test
