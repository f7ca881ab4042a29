/*
 * Answers false without reading either argument, so a null event does no harm.
 */
#include "tray_host_events.h"

namespace orvalis::platform {

bool may_announce_tray_change(std::string_view, const void*) { return false; }

}  // namespace orvalis::platform
