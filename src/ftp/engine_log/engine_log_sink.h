#pragma once

// The FTP engine's log records in the program's log output: each goes to
// the logger named kFtpEngineLogger at its own level, so the console shows
// them as "<time> - INFO - ftp_engine - <message>", and the level set for
// that logger decides which are written (and made at all).

#include "activity/event_sink.h"
#include "activity/server_event.h"
#include "ftp/engine/log_sink.h"

#include <memory>

namespace orvalis {

// For HandlerConfig::log_sink. Runs the logger's set-up when it has not run yet.
std::shared_ptr<ftp::LogSink> engine_log_sink();
// The same, and the engine's session events, as events of `server`
// (session_events.h), into `events`; without one they are dropped.
std::shared_ptr<ftp::LogSink> engine_log_sink(std::shared_ptr<activity::EventSink> events,
                                              activity::ServerType server, bool anonymous_logins = false);

}  // namespace orvalis
