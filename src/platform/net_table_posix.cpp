/*
 * Turns the kernel's hexadecimal socket tables into netstat rows. read_connection_table has
 * render_file append the IPv4 rows and then the IPv6 rows to one string; for each line
 * render_endpoint converts both addresses and tcp_state_name the state. A line that does not parse
 * is skipped, while a file that cannot be read fails the whole table. The text is filled in only
 * at the end, so a failed result carries no partial rows.
 */
#include "net_table.h"

#include "net_table_rows.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace fs = std::filesystem;

namespace orvalis::platform {
namespace {

// Takes one to eight hex digits of either case; the limit keeps the shifts within 32 bits. "1F90"
// gives 8080.
std::optional<std::uint32_t> parse_hex32(std::string_view s) {
    if (s.empty() || s.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        v <<= 4;
        if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
        else return std::nullopt;
    }
    return v;
}

// "0100007F:0015" (IPv4) or 32 hex digits ":" port (IPv6). The kernel prints
// each 32-bit word of the address as the number it is in host byte order, so
// copying the parsed words back into memory restores the address bytes.
std::optional<std::string> render_endpoint(std::string_view field, bool v6) {
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view addr_hex = field.substr(0, colon);
    const auto port = parse_hex32(field.substr(colon + 1));
    // Up to eight digits parse, so the 16-bit range of a port is checked here.
    if (!port || *port > 0xffff) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    if (!v6) {
        if (addr_hex.size() != 8) return std::nullopt;
        const auto word = parse_hex32(addr_hex);
        if (!word) return std::nullopt;
        in_addr a{};
        // On a little-endian machine "0100007F" is the number 0x0100007F, stored as bytes 7F 00 00
        // 01, which reads 127.0.0.1. The port is a plain number and needs no such step: "0015" is
        // 21.
        std::memcpy(&a.s_addr, &*word, 4);
        if (!inet_ntop(AF_INET, &a, text, sizeof text)) return std::nullopt;
        return std::string(text) + ":" + std::to_string(*port);
    }
    // The exact length keeps the four 8-digit slices below in range.
    if (addr_hex.size() != 32) return std::nullopt;
    in6_addr a{};
    for (int i = 0; i < 4; ++i) {
        const auto word = parse_hex32(addr_hex.substr(static_cast<std::size_t>(i) * 8, 8));
        if (!word) return std::nullopt;
        std::memcpy(a.s6_addr + i * 4, &*word, 4);
    }
    if (!inet_ntop(AF_INET6, &a, text, sizeof text)) return std::nullopt;
    return "[" + std::string(text) + "]:" + std::to_string(*port);
}

// Appends the rows of one table; false when the file cannot be read.
bool render_file(const fs::path& file, bool v6, std::string& out, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {  // "  sl  local_address rem_address   st ..."
            header = false;
            continue;
        }
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        // Only the first four columns are used; an empty or short line is passed over.
        if (!(fields >> slot >> local >> remote >> state)) continue;
        const auto l = render_endpoint(local, v6);
        const auto r = render_endpoint(remote, v6);
        // The state is hexadecimal as well: "0A" is 10, which becomes "LISTENING".
        const auto st = parse_hex32(state);
        if (!l || !r || !st) continue;
        out += detail::render_netstat_row(*l, *r, tcp_state_name(static_cast<int>(*st)));
        out += '\n';
    }
    // getline stops at the end of the file and on a failure alike; bad() tells a real read error
    // apart.
    if (in.bad()) {
        error = file.string() + ": read error";
        return false;
    }
    return true;
}

}  // namespace

const char* tcp_state_name(int kernel_state) {
    switch (kernel_state) {
        case 1: return "ESTABLISHED";
        case 2: return "SYN_SENT";
        case 3: return "SYN_RECEIVED";
        case 4: return "FIN_WAIT_1";
        case 5: return "FIN_WAIT_2";
        case 6: return "TIME_WAIT";
        case 7: return "CLOSED";
        case 8: return "CLOSE_WAIT";
        case 9: return "LAST_ACK";
        case 10: return "LISTENING";
        case 11: return "CLOSING";
        case 12: return "SYN_RECEIVED";  // TCP_NEW_SYN_RECV: a request not yet accepted
        default: return "UNKNOWN";
    }
}

ConnectionTable read_connection_table(const fs::path& proc_net_dir) {
    ConnectionTable table;
    std::string rows;
    // `ok` is still false here, so returning early reports a failure with the reason render_file
    // stored.
    if (!render_file(proc_net_dir / "tcp", false, rows, table.error)) return table;
    std::error_code ec;
    // The overload with `ec` does not throw; a check that fails counts as no "tcp6". A file that
    // exists but cannot be read is an error.
    if (fs::exists(proc_net_dir / "tcp6", ec)) {
        if (!render_file(proc_net_dir / "tcp6", true, rows, table.error)) return table;
    }
    table.text = std::string(detail::kNetstatHeading) + rows;
    table.ok = true;
    return table;
}

}  // namespace orvalis::platform
