#include "memory.h"

namespace orvalis::platform {

// The Windows heap returns large freed blocks to the system by itself and
// has no per-thread arenas to limit.
void tune_allocator_for_sessions() {}
void release_free_memory() {}

}  // namespace orvalis::platform
