#pragma once

// Where a path really leads, for the checks that keep clients inside the
// receive folder. Paths are std::filesystem paths built from UTF-8 text
// (utf8_path()).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace orvalis::platform {

// `path` made absolute, "." and ".." resolved and every link on the way
// followed, one after the other: symbolic links, and on Windows also
// junctions and the other reparse points that stand for another place. A
// link whose target does not exist (yet) leads to that target: the result
// is where a file created through it would land. A tail that does not exist
// yet is kept as written. On Windows the result is the name the file system
// reports for the opened folder or file (its own letter case, no "\\?\"
// prefix). nullopt when that cannot be found out: a loop of links, more
// than 40 links on the way, a folder that may not be looked into, a link
// that cannot be read. (Wine shows a Windows program no link of the Linux
// system whose target is missing: there such a name reads as one that does
// not exist, and it is open_file() that keeps a file from being made
// through it.)
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path);

// True when `candidate` equals `root` or lies below it, component by
// component, each name compared as the file system compares names: exactly
// on POSIX systems, without regard to letter case on Windows. Both are taken
// as given (call real_path() first); a trailing separator does not count.
bool path_is_within(const std::filesystem::path& root, const std::filesystem::path& candidate);

// Opening a file for a client after the confinement check has approved its
// path, such that the open itself never leads anywhere else: the links on
// the way to an existing file are followed (the check resolved them), but a
// file is never created through a link, so a link whose target is missing
// never makes a file appear where it points.
enum class FileAccess { read, write, append };
enum class FileOpening {
    existing,         // the file must exist
    existing_or_new,  // as `existing`; a missing one is created, but a name
                      // that is a link to nothing gives too_many_symbolic_link_levels
    only_new,         // created; a name that exists in any form (a link to
                      // nothing too) gives file_exists
};
// A file descriptor on POSIX systems, a file HANDLE on Windows; the caller
// closes it.
using NativeFile = std::intptr_t;
// The open file, or nullopt with `ec` set (the system's error, or the
// std::errc values named above). Others may read, write, rename or delete
// it meanwhile, as POSIX systems allow.
std::optional<NativeFile> open_file(const std::filesystem::path& path, FileAccess access, FileOpening opening,
                                    std::error_code& ec);

}  // namespace orvalis::platform
