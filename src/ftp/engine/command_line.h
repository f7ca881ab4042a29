#pragma once

// Splitting a control-connection line into verb and argument (pure).

#include <cstddef>
#include <string>
#include <string_view>

namespace orvalis::ftp {

// Longest line accepted, line end included (as vsftpd).
inline constexpr std::size_t kMaxCommandLine = 4096;

struct CommandLine {
    std::string verb;  // in capitals
    std::string arg;   // raw bytes after the verb and its blanks
    bool has_nul = false;
};

// `line` without its "\n". Drops a trailing "\r", Telnet IAC sequences and
// the Telnet Synch mark before the verb (ABOR sent with Interrupt Process),
// and leading blanks; the verb is upper-cased, so "type i" reads as TYPE.
CommandLine parse_command_line(std::string_view line);

// Verbs that mean an HTTP client is talking to the FTP port.
bool is_http_verb(std::string_view verb);

}  // namespace orvalis::ftp
