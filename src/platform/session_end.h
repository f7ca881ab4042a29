#pragma once

#include <chrono>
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

// The same window for a program whose own threads pump no window messages
// (the headless server), on a thread of its own that pumps them; there is one
// such thread per process, and a process uses either this or
// install_session_end_handler(). A console program that has loaded user32
// (directly or through another library) hears of a log-off or shutdown only
// this way: Windows gives its console handler no log-off or shutdown event.
//
// `on_session_end` runs on that thread and asks the program to end; Windows
// ends the process as soon as the message is answered, so the thread then
// holds the answer until the program has ended its process itself, at most
// `hold`. False when the system refused the window (no thread is left
// running then). Elsewhere this starts nothing and returns true.
bool start_session_end_thread(std::function<void(SessionEnd)> on_session_end, std::chrono::milliseconds hold);

// At the program's own end: closes the window and ends its thread. When a
// session end is being handled at that moment it returns at once and leaves
// the thread holding its answer, as the process is about to end anyway.
void stop_session_end_thread();

}  // namespace orvalis::platform
