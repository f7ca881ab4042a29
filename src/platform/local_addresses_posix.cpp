/*
 * Finds this computer's IPv4 addresses and name with BSD sockets, the resolver and getifaddrs, and
 * turns address text into octets. The lookups that yield one address return either the address
 * with an empty error or, through failed(), an empty address with the reason. Binary addresses
 * become text in ipv4_text, whose empty result the callers treat as no usable address. No state is
 * kept between calls, so the functions may run in any order.
 */
#include "local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

namespace orvalis::platform {
namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

AddressLookup failed(std::string error) { return {{}, std::move(error)}; }

// Closes the socket on every path out of the probe.
class SocketHandle {
public:
    explicit SocketHandle(int fd) : fd_(fd) {}
    ~SocketHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string ipv4_text(const in_addr& addr) {
    char buf[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &addr, buf, sizeof buf)) return {};
    return buf;
}

}  // namespace

AddressLookup route_source_address(const std::string& target, int port, double timeout_seconds) {
    SocketHandle sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // The error text is built before the return destroys `sock`, so the close in its destructor
    // cannot overwrite errno first. The later error returns rely on the same order.
    if (sock.get() < 0) return failed(errno_text(errno));

    if (timeout_seconds > 0) {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(timeout_seconds);
        // timeval wants whole seconds and the remaining microseconds separately: 2.5 becomes
        // tv_sec 2 and tv_usec 500000.
        tv.tv_usec = static_cast<suseconds_t>((timeout_seconds - std::floor(timeout_seconds)) * 1e6);
        ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }

    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton resolves no names, so a host name as `target` ends here as an invalid target
    // instead of starting a DNS query.
    if (::inet_pton(AF_INET, target.c_str(), &remote.sin_addr) != 1) return failed("invalid probe target " + target);
    // A UDP connect sends nothing: it only binds the socket to the local
    // address of the interface the route to `target` leaves through.
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)
        return failed(errno_text(errno));

    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return failed(errno_text(errno));
    std::string text = ipv4_text(local.sin_addr);
    if (text.empty()) return failed(errno_text(errno));
    return {text, {}};
}

AddressLookup host_name_address() {
    char name[256] = {};
    // Passing one byte less than the zeroed buffer holds keeps the last byte zero, so the name
    // stays terminated even if gethostname cuts it off.
    if (::gethostname(name, sizeof name - 1) != 0) return failed(errno_text(errno));

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &hints, &list);
    // getaddrinfo has its own error codes; EAI_SYSTEM alone means that the real reason is in
    // errno.
    if (rc != 0) return failed(rc == EAI_SYSTEM ? errno_text(errno) : ::gai_strerror(rc));
    std::string text;
    for (const addrinfo* ai = list; ai && text.empty(); ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr)
            text = ipv4_text(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr);
    }
    ::freeaddrinfo(list);
    if (text.empty()) return failed("no IPv4 address for host name " + std::string(name));
    return {text, {}};
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

InterfaceAddresses interface_addresses() {
    InterfaceAddresses result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        result.ok = false;
        result.error = errno_text(errno);
        return result;
    }
    for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        // getifaddrs lists an interface once per address and family, and ifa_addr is null for one
        // without an address, so the null test must come before the family is read.
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
        std::string text = ipv4_text(reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr);
        if (!text.empty()) result.addresses.push_back(std::move(text));
    }
    ::freeifaddrs(list);
    return result;
}

std::vector<unsigned char> ip_address_octets(const std::string& text) {
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return {bytes, bytes + 4};
    if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) return {bytes, bytes + 16};
    return {};
}

}  // namespace orvalis::platform
