#pragma once

// One instance per log-on session, guarded by a 1-byte shared-memory segment
// whose existence alone counts; platform::single_instance_native_key scopes
// it to the session.

namespace orvalis {

inline constexpr const char* kSingleInstanceKey = "OrvalisScanUtility_SingleInstance";

// True when this process may go on (it now owns the guard segment); false
// when another instance owns it, after showing the warning box in normal
// mode. Call on the GUI thread after the application object exists.
bool check_single_instance(bool startup_mode);

// Detaches the guard segment, if held. Connected to aboutToQuit.
void cleanup_shared_memory();

}  // namespace orvalis
