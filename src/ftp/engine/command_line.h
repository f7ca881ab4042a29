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
// and leading blanks; the verb ends at the first blank (space or tab) and is
// upper-cased, so "type i" reads as TYPE and "PASS\tsecret" as PASS.
CommandLine parse_command_line(std::string_view line);

// Whether a parsed line carries a password: its verb begins with PASS,
// whatever follows, so that "PASSsecret" (the unknown verb PASSSECRET) is
// masked as well as "PASS secret".
bool carries_password(std::string_view verb);

// The verb and the argument as a log line shows them: client text made safe
// by log_safe(), and for a line that carries a password the verb "PASS" and
// one asterisk per character of everything after it.
std::string loggable_verb(std::string_view verb);
std::string loggable_argument(std::string_view verb, std::string_view arg);

// Verbs that mean an HTTP client is talking to the FTP port.
bool is_http_verb(std::string_view verb);

}  // namespace orvalis::ftp
