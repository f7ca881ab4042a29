#pragma once

#include <functional>

namespace orvalis::platform {

// Why the system asks the program to end.
enum class SessionEnd {
    // The user's session ends (log-off, shutdown); the system may end the
    // process as soon as the callback returns.
    session,
    // Only this program is asked to close while the session goes on (the
    // Restart Manager, for example for an installer that replaces its files):
    // the program must end by itself and leave no window or tray icon behind.
    close_app,
};

// Calls `on_session_end` when the user's session ends or the system asks
// the program to close; on Windows the end-session messages, delivered to a
// hidden top-level window of this facility, so that they arrive whether or
// not the main window exists or was ever shown. Install it as early as the
// thread that pumps the messages (the GUI thread) exists: the messages
// reach only the windows that exist when the system sends them, and are
// handled whenever the thread next pumps messages, also in a nested loop
// such as a message box before the main window is built. The callback runs
// on that thread before the system's message is answered, so it does all
// its closing work there. It runs at most once. The question whether the
// program may end is always answered yes.
//
// False when the system refused the window. Elsewhere a session end reaches
// the program as SIGTERM (signals.h), and this does nothing.
bool install_session_end_handler(std::function<void(SessionEnd)> on_session_end);

}  // namespace orvalis::platform
