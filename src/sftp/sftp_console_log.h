#pragma once

// The SFTP server's console log: every line goes to the logger "sftp_server"
// at INFO. (On Windows the program also echoes these lines to its console
// window with the prefix "[SFTP] "; this build has no console window of its
// own, so the logger's output on standard output is the console log.)

#include "log/logger.h"

#include <string>
#include <string_view>

namespace orvalis::sftp {

inline constexpr const char* kSftpLoggerName = "sftp_server";

inline const Logger& sftp_logger() {
    static const Logger log = get_logger(kSftpLoggerName);
    return log;
}

// Console lines carry client text (user names, paths, errors naming them),
// so the whole line goes through log_safe(): no client can start a line of
// its own in the log or drive the terminal that shows it.
inline void console_log(std::string_view line) { sftp_logger()->info("{}", log_safe(line)); }

}  // namespace orvalis::sftp
