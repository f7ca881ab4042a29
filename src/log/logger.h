#pragma once

// Process-wide logging: named loggers that all feed one console output on
// standard output, one whole line per record, in the form
//   2026-12-21 09:30:00 - INFO - main - Application initialization completed
// Records below INFO are discarded everywhere. No log file is ever written;
// the last lines stay in memory (log_ring.h).

#include "log/log_text.h"  // log_safe() and mask_secret(), which the log lines need

#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <string_view>

namespace orvalis {

using Logger = std::shared_ptr<spdlog::logger>;

enum class LogLevel { debug, info, warning, error, critical };

// Configures the console output the first time it is constructed in the
// process; every later construction does nothing.
class LoggerSetup {
public:
    explicit LoggerSetup(LogLevel level = LogLevel::info);
};

// Returns the logger of that name, creating it on first request. Runs the
// set-up first when it has not run yet.
Logger get_logger(const std::string& name);

// Writes one line to standard output under the same lock as the log records,
// so it never interleaves with them. Used for the few start-up lines that go
// to the console without a log prefix.
void console_print(std::string_view line);

// Name of the logger the FTP engine's records go to (passes INFO and above;
// ftp/engine_log hands the engine a sink that writes there) and of the SSH
// library's messages (WARNING and above).
inline constexpr const char* kFtpEngineLogger = "ftp_engine";
inline constexpr const char* kSshLibraryLogger = "libssh";

}  // namespace orvalis
