#pragma once

// Text for log lines, below the logger and without it (std only): the
// escaping of client text and the masking of secrets, shared by the
// program's log output, the FTP engine and the SFTP server.

#include <string>
#include <string_view>

namespace orvalis {

// Masks a secret for log lines: one "*" per character (UTF-8 code point).
std::string mask_secret(std::string_view secret);

// Makes text that came from a client (file names, command arguments, user
// names) safe to put in a log line: control bytes (C0, DEL, and C1 as UTF-8)
// become \t, \r, \n or \xNN, and bytes that are not valid UTF-8 become
// \xNN, so a client can neither forge a log line nor drive the terminal that
// shows the log. Valid UTF-8 (Korean included) and backslashes stay as they are.
std::string log_safe(std::string_view client_text);

}  // namespace orvalis
