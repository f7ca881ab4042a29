/*
 * Finds this computer's IPv4 addresses and name through Winsock, the IP Helper API and the
 * system's name query, and turns address text into octets. The route and host name lookups start
 * with a WinsockScope and give up if it is not ok, because sockets and name resolution need a
 * started library. Their failures go through failed(), which leaves the address empty and carries
 * the reason. The adapter listing reports through its own ok flag, so an empty list can still be a
 * success.
 */
#include "local_addresses.h"

#include "wide_text_win.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <iterator>
#include <string_view>
#include <vector>

namespace orvalis::platform {
namespace {

AddressLookup failed(std::string error) { return {{}, std::move(error)}; }

std::string wsa_text(int error) { return detail::windows_error_text(static_cast<unsigned long>(error)); }

// Winsock for the length of one lookup (counted by the system, so it may
// nest with Asio's own start-up).
class WinsockScope {
public:
    WinsockScope() {
        WSADATA data;
        // The outcome is remembered because WSACleanup must be paired with successful start-ups
        // alone; an extra call would take away a count held by other code in the process.
        ok_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockScope() {
        if (ok_) ::WSACleanup();
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// Closes the socket when it goes out of scope. Declare it after the WinsockScope: locals are
// destroyed in reverse order, so the socket is closed while Winsock is still started.
class SocketHandle {
public:
    explicit SocketHandle(SOCKET s) : s_(s) {}
    ~SocketHandle() {
        if (s_ != INVALID_SOCKET) ::closesocket(s_);
    }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

std::string ipv4_text(const in_addr& addr) {
    char buf[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &addr, buf, sizeof buf)) return {};
    return buf;
}

}  // namespace

AddressLookup route_source_address(const std::string& target, int port, double timeout_seconds) {
    WinsockScope winsock;
    if (!winsock.ok()) return failed("Winsock is not available");
    // The no-inherit flag keeps child processes started meanwhile from receiving a copy of this
    // socket.
    SocketHandle sock(::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (sock.get() == INVALID_SOCKET) return failed(wsa_text(::WSAGetLastError()));
    if (timeout_seconds > 0) {
        // Winsock takes these timeouts as a DWORD of milliseconds, not as a timeval: 2.5 seconds
        // becomes 2500.
        const DWORD ms = static_cast<DWORD>(timeout_seconds * 1000);
        ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
        ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<u_short>(port));
    if (::inet_pton(AF_INET, target.c_str(), &remote.sin_addr) != 1) return failed("invalid probe target " + target);
    // A UDP connect sends nothing: it only picks the route's local address.
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)
        return failed(wsa_text(::WSAGetLastError()));
    sockaddr_in local{};
    int len = sizeof local;
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return failed(wsa_text(::WSAGetLastError()));
    std::string text = ipv4_text(local.sin_addr);
    if (text.empty()) return failed("no address");
    return {text, {}};
}

AddressLookup host_name_address() {
    WinsockScope winsock;
    if (!winsock.ok()) return failed("Winsock is not available");
    char name[256] = {};
    // The last byte of the zeroed buffer is withheld from the call, so `name` is terminated
    // whatever its length.
    if (::gethostname(name, sizeof name - 1) != 0) return failed(wsa_text(::WSAGetLastError()));
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &hints, &list);
    // On Windows getaddrinfo returns Winsock error codes, so the same text function serves here
    // and no separate resolver message is needed.
    if (rc != 0) return failed(wsa_text(rc));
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
    wchar_t name[256] = {};
    DWORD size = static_cast<DWORD>(std::size(name));
    // `size` goes in as the buffer's capacity in characters and comes back, on success, as the
    // name's length without the terminator, which is why it can bound the view below.
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return detail::to_utf8(std::wstring_view(name, size));
}

InterfaceAddresses interface_addresses() {
    InterfaceAddresses result;
    std::vector<unsigned char> buffer(16 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // Starting with the overflow code lets the loop run its first attempt.
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        rc = ::GetAdaptersAddresses(AF_INET, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
        // The call has put the needed byte count into `size`. Adapters may appear between two
        // calls, so even the enlarged buffer can be too small; after four attempts the overflow is
        // reported as an error.
        if (rc == ERROR_BUFFER_OVERFLOW) buffer.resize(size);
    }
    // No matching addresses is a valid answer: ok stays true and the list is empty.
    if (rc == ERROR_NO_DATA) return result;
    if (rc != NO_ERROR) {
        result.ok = false;
        result.error = detail::windows_error_text(rc);
        return result;
    }
    // The adapter and address records are linked by pointers into `buffer`, which must therefore
    // not be resized or released during the walk. The results are text copies and outlive it.
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
            std::string text = ipv4_text(reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr);
            if (!text.empty()) result.addresses.push_back(std::move(text));
        }
    }
    return result;
}

std::vector<unsigned char> ip_address_octets(const std::string& text) {
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return {bytes, bytes + 4};
    if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) return {bytes, bytes + 16};
    return {};
}

}  // namespace orvalis::platform
