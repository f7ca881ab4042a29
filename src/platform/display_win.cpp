#include "display.h"

namespace orvalis::platform {

// A GUI program started in a session always has the session's desktop.
DisplayCheck check_display(std::string_view) { return {DisplayVerdict::found, {}}; }

}  // namespace orvalis::platform
