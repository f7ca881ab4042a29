#include "display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace orvalis::platform {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The X server named by DISPLAY accepts us (its authorization included) and
// has the screen the name asks for: what Qt's xcb platform needs to start.
bool x_display_answers(const std::string& name) {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(name.c_str(), &screen);
    bool ok = xcb_connection_has_error(connection) == 0;
    if (ok) ok = screen >= 0 && screen < xcb_setup_roots_length(xcb_get_setup(connection));
    xcb_disconnect(connection);
    return ok;
}

// The Wayland compositor's socket accepts a connection; a compositor has
// no handshake beyond that. A socket handed over by the parent
// (WAYLAND_SOCKET) is taken as it is.
bool wayland_display_answers(const std::string& name) {
    if (!environment("WAYLAND_SOCKET").empty()) return true;
    std::string path = name;
    if (path.front() != '/') {
        const std::string runtime = environment("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        path = runtime + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

enum class Kind { x11, wayland, other };

// Qt names its platforms "xcb", "wayland", "wayland-egl", …; the part after
// a colon holds the platform's options.
Kind kind_of(std::string_view entry) {
    const auto name = entry.substr(0, entry.find(':'));
    if (name == "xcb") return Kind::x11;
    if (name.substr(0, 7) == "wayland") return Kind::wayland;
    return Kind::other;
}

struct Probe {
    bool found = false;        // one of the displays answered
    std::string unreachable;   // those that did not
    std::string unset;         // the variables that named none
    bool asked[2] = {false, false};

    static void append(std::string& list, const std::string& item) {
        if (!list.empty()) list += ", ";
        list += item;
    }

    void ask(Kind kind) {
        const bool x11 = kind == Kind::x11;
        if (std::exchange(asked[x11 ? 0 : 1], true)) return;
        const char* variable = x11 ? "DISPLAY" : "WAYLAND_DISPLAY";
        const std::string name = environment(variable);
        if (name.empty()) {
            append(unset, variable);
            return;
        }
        if (x11 ? x_display_answers(name) : wayland_display_answers(name))
            found = true;
        else
            append(unreachable, (x11 ? "X11 " : "Wayland ") + name);
    }
};

}  // namespace

DisplayCheck check_display(std::string_view platform) {
    std::string requested(platform);
    if (requested.empty()) requested = environment("QT_QPA_PLATFORM");

    Probe probe;
    if (requested.empty()) {
        probe.ask(Kind::x11);
        if (!probe.found) probe.ask(Kind::wayland);
    } else {
        std::string_view rest = requested;
        while (!probe.found) {
            const auto end = rest.find(';');
            const std::string_view entry = rest.substr(0, end);
            const Kind kind = kind_of(entry);
            if (kind == Kind::other && !entry.empty()) return {DisplayVerdict::not_needed, {}};
            if (kind != Kind::other) probe.ask(kind);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    if (probe.found) return {DisplayVerdict::found, {}};
    if (probe.unreachable.empty()) return {DisplayVerdict::none_named, probe.unset};
    return {DisplayVerdict::unreachable, probe.unreachable};
}

}  // namespace orvalis::platform
