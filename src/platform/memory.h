#pragma once

namespace orvalis::platform {

// The C library's allocator keeps memory that a thread freed for its next
// allocations, in one arena per thread, and it raises the size from which
// blocks come straight from the system each time such a block is freed.
// A server whose sessions each run on a thread of their own with large
// buffers would then keep every session's buffers after the session ended.
//
// Sets the allocator up for such servers: large blocks (256 KiB and more) go
// straight to the system and back when they are freed, and all threads share
// a few arenas. Applies to what is allocated afterwards, so call it before the
// session threads start; calling it again does no harm. Does nothing where
// the C library offers no such settings.
void tune_allocator_for_sessions();

// Hands memory that the allocator holds but no longer uses back to the
// system; called when a session has ended. Does nothing where the C library
// has no such call.
void release_free_memory();

}  // namespace orvalis::platform
