#pragma once

// Where the program's single-instance guard lives: one per log-on session of
// one user (Windows: the session's own object namespace; here: a key file
// under $XDG_RUNTIME_DIR, so another user's instance never counts).

#include <string>

namespace orvalis::platform {

// The native shared-memory key (QSharedMemory::setNativeKey) for the guard
// called `name`. Windows: `name` itself, which names an object in the
// session's namespace. Here: the path of the key file "<name>.key" in
// $XDG_RUNTIME_DIR when that is a writable folder, else in the per-user
// settings folder (created when missing); Qt creates the file itself.
std::string single_instance_native_key(const std::string& name);

}  // namespace orvalis::platform
