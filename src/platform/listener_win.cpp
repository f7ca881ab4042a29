/*
 * Sets one socket option through Winsock, which reports failures through WSAGetLastError rather
 * than errno; the system category on Windows understands those codes.
 */
#include "platform/listener.h"

#include <winsock2.h>

namespace orvalis::platform {

std::error_code prepare_listener(std::uintptr_t socket) {
    const BOOL on = TRUE;
    if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0) {
        return {::WSAGetLastError(), std::system_category()};
    }
    return {};
}

bool idle_sockets_wake_event_loop() { return false; }

}  // namespace orvalis::platform
