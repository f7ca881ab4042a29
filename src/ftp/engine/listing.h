#pragma once

// Listing lines and time stamps of the FTP replies (pure functions).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvalis::ftp {

// What a listing shows of one entry.
struct FileFacts {
    std::string name;
    bool is_dir = false;
    bool is_link = false;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since 1970-01-01 UTC
    unsigned mode = 0;       // permission bits (0777)
    std::uint64_t nlink = 1;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
};

// Facts of `path` (symbolic links followed; is_link from the link itself),
// named `name`.
std::optional<FileFacts> stat_path(const std::string& path, std::string name, std::error_code& ec);

// One `ls -l` line without the line end, e.g.
//   "-rw-r--r--   1 owner    group        1234 Dec 21 09:30 a.pdf"
// English month names; the year replaces the time for entries more than six
// months old or in the future. `gmt` selects GMT or local time.
std::string format_list_line(const FileFacts& facts, std::int64_t now, bool gmt);

// MLSD/MLST facts followed by a blank and the name, e.g.
//   "type=file;size=5;modify=20261221093000;perm=radfw;unique=803g1a; a.pdf"
// `user_perms` is the user's permission string; it selects the perm letters.
std::string format_mlsx_line(const FileFacts& facts, std::string_view user_perms, std::string_view type_override = {});

// "YYYYMMDDHHMMSS" in UTC, and back (fractions of a second are ignored).
std::string format_mdtm(std::int64_t unix_time);
std::optional<std::int64_t> parse_mdtm(std::string_view text);

// The text of a 257 reply for `path`: quotes doubled (RFC 959 appendix II).
std::string quote_path(std::string_view path);

}  // namespace orvalis::ftp
