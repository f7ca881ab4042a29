#include "net_table.h"

#include "net_table_rows.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace orvalis::platform {
namespace {

// The names `netstat -an` prints on an English Windows, whatever the
// system's language (netstat itself translates them).
const char* state_name(DWORD state) {
    switch (state) {
        case MIB_TCP_STATE_CLOSED: return "CLOSED";
        case MIB_TCP_STATE_LISTEN: return "LISTENING";
        case MIB_TCP_STATE_SYN_SENT: return "SYN_SENT";
        case MIB_TCP_STATE_SYN_RCVD: return "SYN_RECEIVED";
        case MIB_TCP_STATE_ESTAB: return "ESTABLISHED";
        case MIB_TCP_STATE_FIN_WAIT1: return "FIN_WAIT_1";
        case MIB_TCP_STATE_FIN_WAIT2: return "FIN_WAIT_2";
        case MIB_TCP_STATE_CLOSE_WAIT: return "CLOSE_WAIT";
        case MIB_TCP_STATE_CLOSING: return "CLOSING";
        case MIB_TCP_STATE_LAST_ACK: return "LAST_ACK";
        case MIB_TCP_STATE_TIME_WAIT: return "TIME_WAIT";
        case MIB_TCP_STATE_DELETE_TCB: return "DELETE_TCB";
        default: return "UNKNOWN";
    }
}

// Ports are kept in network byte order in the low 16 bits.
unsigned port_of(DWORD network_order) { return ntohs(static_cast<u_short>(network_order & 0xffff)); }

std::string endpoint_v4(DWORD address, DWORD port) {
    in_addr a{};
    a.S_un.S_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port_of(port));
}

std::string endpoint_v6(const IN6_ADDR& address, DWORD port) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(port_of(port));
}

// One whole table from `read` (GetTcpTable or GetTcp6Table); the table can
// grow between the size query and the read, so it is asked for again.
// These basic tables name no owning process: finding the owners costs the
// system (and wine far more, with thousands of connections) a search that
// `netstat -an` does not need.
template <typename Table>
bool read_table(ULONG (WINAPI* read)(Table*, PULONG, BOOL), const char* name, std::vector<unsigned char>& buffer,
                std::string& error) {
    ULONG size = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ULONG rc = read(buffer.empty() ? nullptr : reinterpret_cast<Table*>(buffer.data()), &size, FALSE);
        if (rc == NO_ERROR && !buffer.empty()) return true;
        if (rc != ERROR_INSUFFICIENT_BUFFER && rc != NO_ERROR) {
            error = std::string(name) + " failed (error " + std::to_string(rc) + ")";
            return false;
        }
        buffer.assign(size + 4096, 0);
        size = static_cast<ULONG>(buffer.size());
    }
    error = std::string(name) + ": the table kept growing";
    return false;
}

}  // namespace

// The IPv4 and IPv6 tables from GetTcpTable and GetTcp6Table, no child process.
ConnectionTable read_connection_table(const fs::path&) {
    ConnectionTable table;
    std::string rows;
    std::vector<unsigned char> buffer;
    if (!read_table(&::GetTcpTable, "GetTcpTable", buffer, table.error)) return table;
    const auto* v4 = reinterpret_cast<const MIB_TCPTABLE*>(buffer.data());
    for (DWORD i = 0; i < v4->dwNumEntries; ++i) {
        const auto& r = v4->table[i];
        const std::string remote =
            r.dwState == MIB_TCP_STATE_LISTEN ? std::string("0.0.0.0:0") : endpoint_v4(r.dwRemoteAddr, r.dwRemotePort);
        rows += detail::render_netstat_row(endpoint_v4(r.dwLocalAddr, r.dwLocalPort), remote, state_name(r.dwState)) + "\n";
    }
    // Without IPv6 only its rows are missing.
    std::vector<unsigned char> buffer6;
    std::string error6;
    if (read_table(&::GetTcp6Table, "GetTcp6Table", buffer6, error6)) {
        const auto* v6 = reinterpret_cast<const MIB_TCP6TABLE*>(buffer6.data());
        for (DWORD i = 0; i < v6->dwNumEntries; ++i) {
            const auto& r = v6->table[i];
            const DWORD state = static_cast<DWORD>(r.State);
            const std::string remote =
                state == MIB_TCP_STATE_LISTEN ? std::string("[::]:0") : endpoint_v6(r.RemoteAddr, r.dwRemotePort);
            rows += detail::render_netstat_row(endpoint_v6(r.LocalAddr, r.dwLocalPort), remote, state_name(state)) + "\n";
        }
    }
    table.text = std::string(detail::kNetstatHeading) + rows;
    table.ok = true;
    return table;
}

}  // namespace orvalis::platform
