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

}  // namespace orvalis::platform
