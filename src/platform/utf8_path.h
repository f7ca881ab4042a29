#pragma once

// Paths cross the platform layer as UTF-8 text. std::filesystem reads a
// plain char string in the system's narrow encoding, which on Windows is the
// ANSI code page, so text becomes a path only through utf8_path(), and a
// path becomes text only through utf8_text(); on POSIX systems they change
// nothing.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvalis::platform {

inline std::filesystem::path utf8_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The way back: the UTF-8 text of `path` in the system's own form
// (backslashes on Windows), for log lines, messages, Qt strings and the
// UTF-8 paths the program passes around. path::string() gives the narrow
// encoding instead, which on Windows need not be UTF-8.
inline std::string utf8_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The same with '/' between the names on every system, for code that
// compares and joins paths as text (the FTP engine's local paths).
inline std::string utf8_generic_text(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace orvalis::platform
