#pragma once

// A link to a folder on the user's desktop.
// Windows: a shell link <name>.lnk (target, working folder, folder icon).
// Here: a freedesktop link entry <name>.desktop (Type=Link, URL=file://...,
// Icon=folder), written directly by this process.

#include <filesystem>
#include <string>

namespace orvalis::platform {

struct DesktopLinkResult {
    bool ok = false;
    std::filesystem::path file;  // the link file (also when writing it failed)
    std::string error;           // why it failed
};

// The file-name extension of a desktop link on this system, with its dot.
const char* desktop_link_extension();

// Writes or overwrites the link `<link_name><extension>` in desktop_dir(),
// pointing at the absolute folder `target`. The desktop folder is created
// when missing. A name that is empty or holds a path separator is refused.
DesktopLinkResult create_desktop_link(const std::string& link_name, const std::filesystem::path& target);

// The file://... URL of an absolute local path, percent-encoded.
std::string file_url(const std::filesystem::path& absolute_path);

}  // namespace orvalis::platform
