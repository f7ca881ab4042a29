#pragma once

// The FTP engine's session events as the activity window's events: the
// engine speaks of its own kinds (it knows nothing of the window's room);
// the program's FTP and FTPS servers turn each into an activity::ServerEvent.

#include "activity/server_event.h"
#include "ftp/engine/log_sink.h"

namespace orvalis {

// `anonymous_logins`: the server admits every login as anonymous (the FTP
// server's anonymous mode), so each logged_in says so.
activity::ServerEvent to_server_event(const ftp::SessionEvent& event, activity::ServerType server,
                                      bool anonymous_logins);

}  // namespace orvalis
