/*
 * Sets one socket option for the caller, who keeps ownership of the socket; a failure comes back
 * as errno in the system category.
 */
#include "platform/listener.h"

#include <sys/socket.h>

#include <cerrno>

namespace orvalis::platform {

std::error_code prepare_listener(std::uintptr_t socket) {
    const int on = 1;
    if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return {errno, std::system_category()};
    }
    return {};
}

bool idle_sockets_wake_event_loop() { return true; }

}  // namespace orvalis::platform
