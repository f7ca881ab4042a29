#pragma once

// The engine keeps local paths as UTF-8 strings. std::filesystem reads a
// plain char string in the system's narrow encoding, which on Windows is
// the ANSI code page and not UTF-8, so every path goes through these two.
// On POSIX systems they change nothing.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvalis::ftp::detail {

inline std::filesystem::path utf8_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// '/'-separated on every system, as the engine compares and joins paths.
inline std::string utf8_string(const std::filesystem::path& path) {
    const std::u8string s = path.generic_u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace orvalis::ftp::detail
