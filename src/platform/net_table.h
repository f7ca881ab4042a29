#pragma once

// The system's TCP connection table as the lines of Windows' `netstat -an`:
//   "  TCP    0.0.0.0:21             0.0.0.0:0              LISTENING"
//   "  TCP    [::1]:8080             [::1]:51234            ESTABLISHED"
// so that one text rule can look for a port on every system.
// Windows: the IPv4 and IPv6 tables of GetTcpTable and GetTcp6Table
// (netstat itself translates the state names on a Korean Windows).
// Here: the kernel's tables /proc/net/tcp and /proc/net/tcp6.

#include <filesystem>
#include <string>

namespace orvalis::platform {

struct ConnectionTable {
    bool ok = false;
    std::string text;   // the rendered table, one connection per line ("\n" separated)
    std::string error;  // why the table could not be read
};

// Reads the table. `proc_net_dir` is the folder holding "tcp" and "tcp6"
// (tests point it at fixtures; Windows ignores it). "tcp" must be readable;
// a missing "tcp6" (IPv6 disabled) only leaves out the IPv6 rows.
ConnectionTable read_connection_table(const std::filesystem::path& proc_net_dir = "/proc/net");

// Windows' name of a Linux TCP state number (include/net/tcp_states.h),
// for example 10 -> "LISTENING"; "UNKNOWN" for numbers outside the list.
// POSIX only, where the table comes from the kernel's /proc files.
const char* tcp_state_name(int kernel_state);

}  // namespace orvalis::platform
