#pragma once

// One instance per log-on session, guarded by a 1-byte shared-memory segment
// whose existence alone counts; platform::single_instance_native_key scopes
// it to the session. A second start in normal mode asks the running
// instance, over a channel of the same session and user
// (platform/instance_channel.h), to come forward where there is no tray.

#include <functional>

class QObject;

namespace orvalis {

inline constexpr const char* kSingleInstanceKey = "OrvalisScanUtility_SingleInstance";

// True when this process may go on (it now owns the guard segment); false
// when another instance owns it, after showing the warning box in normal
// mode. Call on the GUI thread after the application object exists.
//
// In normal mode the running instance is asked first: where it has no tray
// it brings its window to the front and the box says so; where it has one
// (or does not answer while this desktop has a tray), the box points to the
// tray. In startup mode nothing is sent and nothing shown.
bool check_single_instance(bool startup_mode);

// The running instance's side: from now on, each second start in normal
// mode runs `on_second_start` on the GUI thread, in the thread of `context`
// (the main window), which gives true when it brought the window to the
// front. Call after a successful check; cleanup_shared_memory stops it, so
// it must end before `context` goes. False, logged, when the channel cannot
// be opened: second starts then only see the box.
bool listen_for_second_starts(QObject* context, std::function<bool()> on_second_start);

// Detaches the guard segment, if held, and closes the second starts'
// channel. Connected to aboutToQuit.
void cleanup_shared_memory();

}  // namespace orvalis
