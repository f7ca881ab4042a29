#pragma once

#include <functional>

namespace orvalis::platform {

// Turns the system's termination requests (here SIGINT and SIGTERM; on
// Windows console close events) into a call of `on_quit_request` on a
// dedicated thread. Must be called before the program starts other threads,
// so that every thread leaves those signals to this one. The callback may run
// more than once; it must only ask the program to quit (thread-safely).
void install_quit_request_handler(std::function<void()> on_quit_request);

}  // namespace orvalis::platform
