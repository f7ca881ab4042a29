#include "compositing.h"

namespace orvalis::platform {

// The program runs on Windows 10 and 11 (its manifest says so), where the
// desktop window manager always composes.
bool desktop_composites(std::string_view) { return true; }

}  // namespace orvalis::platform
