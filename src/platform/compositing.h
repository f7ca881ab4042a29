#pragma once

#include <string_view>

namespace orvalis::platform {

// Whether the desktop composes the windows on the screen, so that the
// transparent pixels of a window show what lies below it. `window_system` is
// the name of the window system the program's windows are on, as Qt names it
// ("xcb", "wayland", "windows", "offscreen").
//
// X11 ("xcb"): a compositing manager owns the selection _NET_WM_CM_S<n> of
// the display's screen n (the screen DISPLAY names); without one, the
// transparent pixels of a window come out black. A display that cannot be
// reached counts as not composing. Every other window system composes:
// Wayland compositors by their nature, Windows from Windows 8 on (DWM
// composition can no longer be switched off), the offscreen one in memory.
bool desktop_composites(std::string_view window_system);

}  // namespace orvalis::platform
