#pragma once

#include <functional>

namespace orvalis::platform {

// Calls `on_session_end` when the user's session ends (log-off, shutdown)
// and the system tells the program's windows so: on Windows the end-session
// messages, delivered to a hidden top-level window of this facility, so that
// they arrive whether or not the main window was ever shown. The callback
// runs on the calling thread (the GUI thread, which pumps its messages) before
// the system's message is answered; the system may end the process right
// after that, so the callback does all its closing work there. It runs at most
// once. The log-off question itself is always answered yes.
//
// False when the system refused the window. Elsewhere a session end reaches
// the program as SIGTERM (signals.h), and this does nothing.
bool install_session_end_handler(std::function<void()> on_session_end);

}  // namespace orvalis::platform
