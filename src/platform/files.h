#pragma once

// Whole-file writes that never leave a cut file behind, and private
// temporary files. Paths are std::filesystem paths (built from UTF-8).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvalis::platform {

struct FileWriteError {
    bool permission = false;  // the system refused access (read-only file or folder)
    std::string text;         // readable reason
};

// Replaces `target` with `content`: writes the new file `temporary` (in the
// target's folder; it must not exist), flushes it to disk and renames it over
// the target, so a crash or a full disk never leaves a cut file. A target
// that exists keeps its permission bits. A read-only target is refused with
// `permission` set. The temporary is gone afterwards, also on failure.
std::optional<FileWriteError> replace_file_contents(const std::filesystem::path& target,
                                                    const std::filesystem::path& temporary, std::string_view content);

// Replaces `target` with `content` through a new file beside it that is
// created readable by this user only, given `mode` (POSIX permission bits;
// Windows has none, the folder's permissions apply), flushed and renamed
// over the target: a private key is never readable by others, not even for
// a moment. A failure leaves the previous file untouched; its text is the
// system's reason alone.
std::optional<FileWriteError> replace_file_with_mode(const std::filesystem::path& target, std::string_view content,
                                                     unsigned mode);

// Whether `name` is one of the names our whole-file writes give the new file
// beside the target `target_name` before renaming it over the target:
//   "<target>.tmp<pid>-<number>"        (the settings file, the password key;
//                                          the number decimal or hexadecimal)
//   ".<target>.<6 letters or digits>"   (replace_file_with_mode() on POSIX
//                                          systems, and the desktop entries)
//   ".<target>.<8 small letters or digits>.tmp"  (replace_file_with_mode() on Windows)
bool is_write_temporary(std::string_view name, std::string_view target_name);

// A write killed between making its temporary and renaming it leaves the
// temporary behind. Removes the regular files beside `target` that are
// named as its temporaries and were last written more than a minute ago (no
// write of ours is still at work on such a file); returns their paths.
// Every whole-file write of `target` calls it first, so the strays of a
// file go at its next write; files of other names and younger ones stay.
std::vector<std::filesystem::path> remove_stray_temporaries(const std::filesystem::path& target);

// True when a rename over an existing file that failed with `ec` may succeed
// when tried again in a moment: on Windows another program (a virus scanner,
// the search indexer) that has the file being replaced open for a short
// while. Never on POSIX.
bool rename_may_succeed_later(const std::error_code& ec);

// Gives the file `from` the name `to` only when no file or folder has that
// name: it never replaces anything. A name that is taken gives
// std::errc::file_exists.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// True when a write or close that failed with `ec` failed for lack of space
// (a full disk or a used-up quota).
bool is_out_of_space(const std::error_code& ec);

// True when `path` exists and this process may write it.
bool is_writable(const std::filesystem::path& path);
// True when `path` exists and this process may read it.
bool is_readable(const std::filesystem::path& path);

// Creates a new file "<prefix><random><suffix>" in `folder` that only this
// user may read, holding `content`. Returns its path, or nullopt with `error`.
std::optional<std::filesystem::path> write_temporary_file(const std::filesystem::path& folder,
                                                          const std::string& prefix, const std::string& suffix,
                                                          std::string_view content, std::string& error);

// The text of the C library's errno `err`, with its number.
std::string errno_message(int err);

}  // namespace orvalis::platform
