#include "desktop_link.h"

#include "desktop_entry_posix.h"
#include "paths.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace orvalis::platform {

const char* desktop_link_extension() { return ".desktop"; }

DesktopLinkResult create_desktop_link(const std::string& link_name, const fs::path& target) {
    DesktopLinkResult result;
    // The name becomes a file name on the desktop; a separator or a dot name
    // would place the file elsewhere.
    if (link_name.empty() || link_name == "." || link_name == ".." ||
        link_name.find('/') != std::string::npos || link_name.find('\0') != std::string::npos) {
        result.error = "invalid link name";
        return result;
    }
    const fs::path desktop = desktop_dir();
    result.file = desktop / (link_name + desktop_link_extension());

    const auto name_text = detail::escape_desktop_string(link_name);
    if (!name_text) {
        result.error = "the link name holds control characters";
        return result;
    }
    std::error_code ec;
    fs::create_directories(desktop, ec);
    if (ec) {
        result.error = "cannot create " + desktop.string() + ": " + ec.message();
        return result;
    }
    const std::string content = "[Desktop Entry]\n"
                                "Version=1.0\n"
                                "Type=Link\n"
                                "Name=" + *name_text + "\n"
                                "URL=" + file_url(target) + "\n"
                                "Icon=folder\n";
    // Executable, as desktops (Plasma, GNOME's desktop icons) want launchers
    // on the desktop to be before they open them.
    if (auto err = detail::write_file_atomically(result.file, content, 0755)) {
        result.error = "cannot write " + result.file.string() + ": " + *err;
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace orvalis::platform
