#pragma once

// Whether the windowed program has a screen to show its window on, asked
// before the GUI toolkit is: Qt ends the process with an abort when its
// platform cannot connect to a display.

#include <string>
#include <string_view>

namespace orvalis::platform {

enum class DisplayVerdict {
    found,        // a display answered (Windows: always, in a session)
    not_needed,   // the platform chosen for Qt draws without one (offscreen, minimal, a framebuffer)
    none_named,   // no display is named (neither DISPLAY nor WAYLAND_DISPLAY)
    unreachable,  // the named display did not answer
};

struct DisplayCheck {
    DisplayVerdict verdict = DisplayVerdict::found;
    // For the message: the displays that did not answer ("X11 :99, Wayland
    // wayland-0") when unreachable, the variables that would have named one
    // ("DISPLAY, WAYLAND_DISPLAY") when none is named; empty otherwise.
    std::string detail;
};

// Asks the display that Qt would use. `platform` is the Qt platform named on
// the command line (-platform), empty when none is; then QT_QPA_PLATFORM
// names it, as Qt reads it, and without either every display this system
// can have is tried. A platform list ("wayland;xcb") counts as found when
// any of its entries is. Connecting may take as long as the system's
// connection attempt to a remote X display.
DisplayCheck check_display(std::string_view platform);

}  // namespace orvalis::platform
