#include "desktop_link.h"

#include "desktop_entry_posix.h"
#include "paths.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace orvalis::platform {

const char* desktop_link_extension() { return ".desktop"; }

// RFC 3986: a path keeps its unreserved characters, sub-delimiters, ":", "@"
// and "/"; every other byte (UTF-8 included) is written as %XX.
std::string file_url(const fs::path& absolute_path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolute_path.string()) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xf];
        }
    }
    return url;
}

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
