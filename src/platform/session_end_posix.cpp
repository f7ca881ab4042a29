#include "session_end.h"

namespace orvalis::platform {

// The session manager ends the program with SIGTERM, which the quit request
// handler of signals.h already turns into the same closing path.
bool install_session_end_handler(std::function<void(SessionEnd)>) { return true; }

bool start_session_end_thread(std::function<void(SessionEnd)>, std::chrono::milliseconds) { return true; }

void stop_session_end_thread() {}

}  // namespace orvalis::platform
