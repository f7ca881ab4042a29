#pragma once

// Which native events of the window system may mean that the desktop's
// system tray came or went. Qt keeps track of the tray itself but tells the
// program nothing; a native event filter passes each event here and, for a
// hint, checks QSystemTrayIcon::isSystemTrayAvailable() again once Qt has
// handled that event.

#include <string_view>

namespace orvalis::platform {

// `event_type` and `event` as Qt's native event filter receives them.
// X11 (eventType "xcb_generic_event_t"): a ClientMessage (a tray that starts
// announces itself with a MANAGER message to the root window) or a
// DestroyNotify (the window of the tray that Qt watches went away). Windows:
// never; the notification area belongs to the shell, and Qt itself puts the
// icon back when Explorer restarts.
bool may_announce_tray_change(std::string_view event_type, const void* event);

}  // namespace orvalis::platform
