#include "activity_log.h"

#include "activity/event_text.h"

#include <string>

namespace orvalis {
namespace {

// The square that begins a log line about one server.
const char* server_mark(activity::ServerType server) {
    switch (server) {
    case activity::ServerType::ftp: return "🟦";
    case activity::ServerType::ftps: return "🟩";
    case activity::ServerType::sftp: return "🟨";
    }
    return "🟦";
}

// The event's line without the log prefix.
std::string line_of(const activity::ServerEvent& event) {
    std::string line = server_mark(event.server);
    line += ' ';
    line += activity::server_display_name(event.server);
    if (!event.peer.empty()) line += ' ' + log_safe(event.peer);
    return line + ": " + activity::describe(event);
}

}  // namespace

ActivityLog::ActivityLog() : logger_(get_logger("activity")) {}

void ActivityLog::report(const activity::ServerEvent& event) {
    // Never throws into a server's session: a line that cannot be made or
    // written is lost, the session goes on.
    try {
        const std::string line = line_of(event);
        logger_->log(spdlog::level::info, spdlog::string_view_t(line.data(), line.size()));
    } catch (...) {
    }
}

}  // namespace orvalis
