#pragma once

#include <cstdint>
#include <system_error>

namespace orvalis::platform {

// Readies a TCP socket that is about to be bound (a listener, or the port
// check's trial bind): it may bind a port again at once after a restart, but
// never a port another socket is bound to. POSIX: SO_REUSEADDR. On Windows
// SO_REUSEADDR would let the bind succeed on a port another program listens
// on (and let that program's sockets share ours), so the socket takes its
// port exclusively (SO_EXCLUSIVEADDRUSE) instead.
std::error_code prepare_listener(std::uintptr_t socket);

// Whether an Asio event loop is woken by one of its sockets that becomes
// ready while no operation waits on it. Linux: yes (epoll watches every
// socket from its opening, edge-triggered). Windows: no (an I/O completion
// port reports only operations that were started).
bool idle_sockets_wake_event_loop();

}  // namespace orvalis::platform
