/*
 * Asks the X server, over a short-lived connection of its own, whether the compositing manager's
 * selection has an owner; a failed step on the way leaves the answer false.
 */
#include "compositing.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace orvalis::platform {

bool desktop_composites(std::string_view window_system) {
    if (window_system != "xcb") return true;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    if (!connection) return false;
    bool owned = false;
    // xcb_connect returns an object even when connecting fails, so this check decides, and the
    // disconnect below must run in both cases to free it.
    if (!xcb_connection_has_error(connection)) {
        const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        if (atom) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            if (owner) {
                owned = owner->owner != XCB_NONE;
                std::free(owner);
            }
            std::free(atom);
        }
    }
    xcb_disconnect(connection);
    return owned;
}

}  // namespace orvalis::platform
