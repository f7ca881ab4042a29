#pragma once

// Where a path really leads, for the checks that keep clients inside the
// receive folder. Paths are std::filesystem paths built from UTF-8 text
// (utf8_path()).

#include <filesystem>
#include <optional>

namespace orvalis::platform {

// `path` made absolute, "." and ".." resolved and every link in the part
// that exists followed: symbolic links, and on Windows also junctions and
// the other reparse points that stand for another place. A tail that does
// not exist yet is kept as written. On Windows the result is the name the
// file system reports for the opened folder or file (its own letter case,
// no "\\?\" prefix). nullopt when the existing part cannot be resolved.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path);

// True when `candidate` equals `root` or lies below it, component by
// component, each name compared as the file system compares names: exactly
// on POSIX systems, without regard to letter case on Windows. Both are taken
// as given (call real_path() first); a trailing separator does not count.
bool path_is_within(const std::filesystem::path& root, const std::filesystem::path& candidate);

}  // namespace orvalis::platform
