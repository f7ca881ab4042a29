#pragma once

// Mapping of the paths that SFTP clients send onto the receive folder. Every
// file operation of the SFTP service goes through map_client_path(), the one
// place where a client path is checked against the receive folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::sftp {

// The canonical absolute form of a client path, as REALPATH answers it: a
// relative path is taken from "/", "." and ".." are resolved without ever
// going above "/", repeated separators collapse, the separator is "/" and no
// trailing separator remains ("" and "." give "/").
std::string canonicalize_path(std::string_view client_path);

// The local path that a client path stands for, or nullopt when it does not
// lie inside the receive folder `root` (the folder itself counts as inside).
// Steps: canonicalize; drop the leading "/"; a remainder that starts with a
// drive ("C:") stands for itself, anything else is appended to `root`; the
// result is made absolute and normalised with the platform's separators and
// must have `root` as its prefix, component by component.
std::optional<std::filesystem::path> map_client_path(const std::filesystem::path& root, std::string_view client_path);

// True when `candidate` equals `root` or lies below it; both are compared as
// absolute, lexically normalised paths, component by component, each name as
// the file system compares names (on Windows without regard to letter case).
bool path_is_inside(const std::filesystem::path& root, const std::filesystem::path& candidate);

}  // namespace orvalis::sftp
