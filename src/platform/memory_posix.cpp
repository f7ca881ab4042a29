#include "memory.h"

// Any C library header says which C library this is (__GLIBC__).
#include <cstdlib>

// mallopt() and malloc_trim() belong to the GNU C library; other C libraries
// (musl, the BSDs) return freed memory on their own terms and get no-ops.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvalis::platform {

#if defined(__GLIBC__)

namespace {

// A fixed threshold also stops glibc from raising it after every large free,
// which is what let session buffers of several MiB settle in the arenas.
constexpr int kDirectAllocationBytes = 256 * 1024;
// Threads beyond this share arenas; each arena keeps its own free memory.
constexpr int kMaxArenas = 4;

}  // namespace

void tune_allocator_for_sessions() {
    mallopt(M_MMAP_THRESHOLD, kDirectAllocationBytes);
    mallopt(M_ARENA_MAX, kMaxArenas);
}

void release_free_memory() { malloc_trim(0); }

#else

void tune_allocator_for_sessions() {}
void release_free_memory() {}

#endif

}  // namespace orvalis::platform
