#pragma once

// Paths cross the platform layer as UTF-8 text. std::filesystem reads a
// plain char string in the system's narrow encoding, which on Windows is the
// ANSI code page, so text becomes a path only through utf8_path(); on POSIX
// systems it changes nothing.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvalis::platform {

inline std::filesystem::path utf8_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace orvalis::platform
