#pragma once

// Where the engine's log records go. The engine writes nothing on its own:
// the program hands it a sink through HandlerConfig::log_sink and decides
// where the lines end up (its console, a file, a test's check). Without a
// sink the engine stays silent.
//
// Threads: the server thread and the data loops write records, possibly at
// the same time, so an implementation must be safe to call from several
// threads at once. It must not call back into the server.
//
// Structured events beside the lines (a connection, a login, a file) may
// join later as further virtual functions with empty defaults, so that a
// sink written for the lines alone keeps working.

#include <string_view>

namespace orvalis::ftp {

enum class LogLevel { debug, info, warning, error };

// The source the engine names in its records.
inline constexpr std::string_view kLogSource = "ftp_engine";

class LogSink {
public:
    virtual ~LogSink() = default;

    // Whether records of `level` are wanted at all: the engine builds the
    // text of a record only when they are.
    virtual bool wants(LogLevel level) const {
        (void)level;
        return true;
    }
    // One record: `source` names the library that wrote it (kLogSource),
    // `message` is one line without its end. Client text in it (names,
    // arguments) has been escaped by log_safe(); passwords never appear.
    virtual void log(LogLevel level, std::string_view source, std::string_view message) = 0;
};

}  // namespace orvalis::ftp
