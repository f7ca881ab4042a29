#pragma once

// The system facilities of local address discovery: the source address of
// the route to a host, the addresses of the computer's own host name, and
// the IPv4 addresses of the network interfaces (Windows: Winsock and
// GetAdaptersAddresses; here: BSD sockets and getifaddrs).

#include <string>
#include <vector>

namespace orvalis::platform {

struct AddressLookup {
    std::string address;  // dotted IPv4 text; empty when the lookup failed
    std::string error;    // why it failed
};

// Opens an IPv4 UDP socket, connects it to target:port (sending nothing;
// a timeout in seconds when positive), reads the socket's own address.
AddressLookup route_source_address(const std::string& target, int port, double timeout_seconds);

// The first IPv4 address the computer's own host name resolves to.
AddressLookup host_name_address();

// The computer's own name, as a printer may be given it instead of an
// address (Windows: the DNS host name, GetComputerNameExW; here: gethostname);
// empty when the system gives none.
std::string host_name();

struct InterfaceAddresses {
    bool ok = true;
    std::vector<std::string> addresses;  // in the order the system lists them
    std::string error;
};

// The IPv4 addresses of every network interface.
InterfaceAddresses interface_addresses();

// The octets of an IP address literal in its standard text form (4 for
// IPv4 dotted decimal, 16 for IPv6, no zone), empty for anything else.
// Both systems use inet_pton: Windows' general address parser, which Asio
// uses there, also takes forms like "192.168.1" or octal parts.
std::vector<unsigned char> ip_address_octets(const std::string& text);

}  // namespace orvalis::platform
