#include "tray_host_events.h"

namespace orvalis::platform {

namespace {
// X11 core protocol event codes; the top bit of the code marks an event
// sent by another client (SendEvent), as the tray's MANAGER message is.
constexpr unsigned char kDestroyNotify = 17;
constexpr unsigned char kClientMessage = 33;
constexpr unsigned char kEventCodeMask = 0x7f;
}  // namespace

bool may_announce_tray_change(std::string_view event_type, const void* event) {
    if (event_type != "xcb_generic_event_t" || !event) return false;
    // Every xcb event begins with its one-byte response type.
    const unsigned char code = *static_cast<const unsigned char*>(event) & kEventCodeMask;
    return code == kDestroyNotify || code == kClientMessage;
}

}  // namespace orvalis::platform
