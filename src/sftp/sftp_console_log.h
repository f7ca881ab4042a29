#pragma once

// The SFTP server's console log: every line goes to the logger "sftp_server"
// at INFO. (On Windows the program also echoes these lines to its console
// window with the prefix "[SFTP] "; this build has no console window of its
// own, so the logger's output on standard output is the console log.)

#include "utils/logger.h"

#include <string>
#include <string_view>

namespace orvalis::sftp {

inline constexpr const char* kSftpLoggerName = "sftp_server";

inline const Logger& sftp_logger() {
    static const Logger log = get_logger(kSftpLoggerName);
    return log;
}

// Text from a client (user names, paths, errors naming them) as it may go
// into a log line: control characters become "?", so that no client can
// start a line of its own in the log.
inline std::string loggable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    return out;
}

inline void console_log(std::string_view line) { sftp_logger()->info("{}", loggable(line)); }

}  // namespace orvalis::sftp
