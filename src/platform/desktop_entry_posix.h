#pragma once

// Helpers shared by the POSIX registry and desktop-link implementations:
// freedesktop Desktop Entry files and atomic file replacement. Internal to the
// platform layer.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orvalis::platform::detail {

// Escapes a value of type string or localestring as the Desktop Entry
// format wants it (\\, \n, \t, \r, a leading blank as \s). Returns
// nullopt when the text holds a control character a desktop file cannot carry.
std::optional<std::string> escape_desktop_string(std::string_view text);
// The reverse; unknown escape sequences are kept as they stand.
std::string unescape_desktop_string(std::string_view text);

// The keys of one group ("Desktop Entry") of a desktop file, values as they
// stand in the file (still escaped). Localised keys (Name[de]) are kept under
// their full name. Later duplicates replace earlier ones.
std::map<std::string, std::string> read_desktop_group(std::string_view file_text, std::string_view group);

// Replaces `target` with `content`: a temporary file in the same folder,
// written, flushed to disk, given `mode`, then renamed over the target.
// Returns an error text, or nullopt on success.
std::optional<std::string> write_file_atomically(const std::filesystem::path& target, std::string_view content,
                                                 mode_t mode);

// Reads a whole file; nullopt when it cannot be read (errno is kept).
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

// Text of errno `err` for error messages.
std::string errno_text(int err);

}  // namespace orvalis::platform::detail
