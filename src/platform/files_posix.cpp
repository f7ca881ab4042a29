/*
 * Replaces files in one step with POSIX calls, and offers the checks and temporary files that go
 * with it. Both replace functions clear old strays, fill a new file, flush and close it, then
 * rename it over the target, so a reader sees the old content or the new, never a mix. A local
 * `err` keeps the first failure: later steps run only while it is 0, and otherwise the temporary
 * is removed.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace orvalis::platform {
namespace {

bool is_permission_errno(int err) { return err == EACCES || err == EPERM || err == EROFS; }

FileWriteError write_error(int err) { return {is_permission_errno(err), errno_message(err)}; }

// write() may take only part of the data, so the loop goes on from `done`. `err` is set only on
// failure; callers start it at 0 and may test it instead of the result.
bool write_all(int fd, std::string_view content, int& err) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool rename_may_succeed_later(const std::error_code&) { return false; }

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Only errors meaning that the call or flag is not supported lead to the fallback. EEXIST
    // returns here and compares equal to std::errc::file_exists.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return {errno, std::generic_category()};
#endif
    // A file system without it: a second link is refused on a name that is
    // taken, and the first one then goes.
    if (::link(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
    ::unlink(from.c_str());
    return {};
}

bool is_out_of_space(const std::error_code& ec) {
    // EDQUOT has no std::errc name, so its number is compared, which makes sense only in the
    // categories that carry errno values.
    const bool errno_like = ec.category() == std::generic_category() || ec.category() == std::system_category();
    return ec == std::errc::no_space_on_device || (errno_like && ec.value() == EDQUOT);
}

std::string errno_message(int err) { return std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")"; }

std::optional<FileWriteError> replace_file_contents(const fs::path& target, const fs::path& temporary,
                                                    std::string_view content) {
    remove_stray_temporaries(target);
    struct stat st {};
    const bool had_target = ::stat(target.c_str(), &st) == 0;
    // A file the user made read-only is treated like a folder we may not
    // write: the caller's fallback decides.
    if (had_target && ::access(target.c_str(), W_OK) != 0) return write_error(errno);
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, had_target ? (st.st_mode & 07777) : 0644);
    // Returns without unlinking: with O_EXCL the open also fails when the name exists, and that
    // file is not ours to delete.
    if (fd < 0) return write_error(errno);
    // The umask has already cut the mode given to open(): 0664 under umask 022 creates 0644, and
    // this restores 0664.
    if (had_target) ::fchmod(fd, st.st_mode & 07777);
    int err = 0;
    write_all(fd, content, err);
    // Flushed before the rename, or a crash could leave the target's name on a file whose data
    // never reached the disk.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temporary.c_str());
        return write_error(err);
    }
    // Make the rename itself durable.
    const int dfd = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    // A failure here is not reported, because the target already has its new content.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return std::nullopt;
}

std::optional<FileWriteError> replace_file_with_mode(const fs::path& target, std::string_view content,
                                                     unsigned mode) {
    remove_stray_temporaries(target);
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    // Replaces the six X in `temp` with the name it chose, so the later rename and unlink use the
    // real path.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return FileWriteError{is_permission_errno(errno), std::strerror(errno)};
    int err = 0;
    // Set before any content is written: if the mode cannot be applied, the data never reaches the
    // file.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) err = errno;
    if (err == 0) write_all(fd, content, err);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return FileWriteError{is_permission_errno(err), std::strerror(err)};
    }
    return std::nullopt;
}

// A path that does not exist gives false, and a link is judged by what it points to.
bool is_writable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

bool is_readable(const fs::path& path) { return ::access(path.c_str(), R_OK) == 0; }

std::optional<fs::path> write_temporary_file(const fs::path& folder, const std::string& prefix,
                                             const std::string& suffix, std::string_view content, std::string& error) {
    std::string name = (folder / (prefix + "XXXXXX" + suffix)).string();
    // mkstemps() needs the suffix length to find the X's before it; it creates the file with mode
    // 0600 and writes the chosen name into `name`.
    const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) {
        error = errno_message(errno);
        return std::nullopt;
    }
    int err = 0;
    const bool wrote = write_all(fd, content, err);
    ::close(fd);
    if (!wrote) {
        ::unlink(name.c_str());
        error = errno_message(err);
        return std::nullopt;
    }
    return fs::path(name);
}

}  // namespace orvalis::platform
