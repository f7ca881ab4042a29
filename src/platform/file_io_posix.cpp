#include "file_io.h"

#include "platform/utf8_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace orvalis::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::optional<FileStatus> file_status(const std::string& path, std::error_code& ec) {
    struct stat link_st {};
    if (::lstat(path.c_str(), &link_st) != 0) {
        ec = last_error();
        return std::nullopt;
    }
    struct stat st = link_st;
    const bool is_link = S_ISLNK(link_st.st_mode);
    if (is_link && ::stat(path.c_str(), &st) != 0) {
        st = link_st;  // dangling link: show the link itself
    }
    FileStatus facts;
    facts.is_dir = S_ISDIR(st.st_mode);
    facts.is_link = is_link;
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.mtime = static_cast<std::int64_t>(st.st_mtime);
    facts.mode = st.st_mode & 07777;
    facts.nlink = st.st_nlink;
    facts.dev = st.st_dev;
    facts.ino = st.st_ino;
    ec.clear();
    return facts;
}

void set_mtime(const std::string& path, std::int64_t unix_time, std::error_code& ec) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unix_time);
    times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        ec = last_error();
    } else {
        ec.clear();
    }
}

void set_mode(const std::string& path, unsigned mode, std::error_code& ec) {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
        ec = last_error();
    } else {
        ec.clear();
    }
}

void rename_file(const std::string& from, const std::string& to, std::error_code& ec) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        ec = last_error();
    } else {
        ec.clear();
    }
}

void remove_file(const std::string& path, std::error_code& ec) {
    if (::unlink(path.c_str()) != 0) {
        ec = last_error();
    } else {
        ec.clear();
    }
}

std::unique_ptr<File> File::open(const std::string& path, Mode mode, std::uint64_t offset, std::error_code& ec) {
    const auto native = open_file(utf8_path(path), file_access(mode), file_opening(mode), ec);
    if (!native) {
        return nullptr;
    }
    const int fd = static_cast<int>(*native);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ec = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                 : std::make_error_code(std::errc::invalid_argument);
        ::close(fd);
        return nullptr;
    }
    if (mode == Mode::truncate && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        ec = last_error();
        ::close(fd);
        return nullptr;
    }
    if ((mode == Mode::read || mode == Mode::write_at) && offset > 0) {
        if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
            ec = last_error();
            ::close(fd);
            return nullptr;
        }
    }
    if (mode == Mode::write_at) {
        // REST + STOR: what lay beyond the restart point is replaced.
        if (::ftruncate(fd, static_cast<off_t>(offset)) != 0) {
            ec = last_error();
            ::close(fd);
            return nullptr;
        }
    }
    ec.clear();
    return std::unique_ptr<File>(new File(fd));
}

File::~File() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::size_t File::read(char* buffer, std::size_t size, std::error_code& ec) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) {
            ec.clear();
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            ec = last_error();
            return 0;
        }
    }
}

std::error_code File::write_all(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

std::uint64_t File::size(std::error_code& ec) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        ec = last_error();
        return 0;
    }
    ec.clear();
    return static_cast<std::uint64_t>(st.st_size);
}

std::error_code File::close() {
    if (fd_ < 0) {
        return {};
    }
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? std::error_code{} : last_error();
}

#if defined(__linux__)

std::unique_ptr<SocketToFile> SocketToFile::create() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return nullptr;
    }
    // A larger pipe moves more per call; the default (64 KiB) still works.
    constexpr int kWanted = 256 * 1024;
    const int size = ::fcntl(fds[1], F_SETPIPE_SZ, kWanted);
    const int chunk = size > 0 ? size : ::fcntl(fds[1], F_GETPIPE_SZ);
    return std::unique_ptr<SocketToFile>(
        new SocketToFile(fds[0], fds[1], static_cast<std::size_t>(chunk > 0 ? chunk : 65536)));
}

SocketToFile::~SocketToFile() {
    ::close(read_end_);
    ::close(write_end_);
}

SocketToFile::Result SocketToFile::move(int socket, File& file) {
    Result result;
    ssize_t n;
    do {
        n = ::splice(socket, nullptr, write_end_, nullptr, chunk_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
        result.socket_eof = true;
        return result;
    }
    if (n < 0) {
        result.socket_ec = errno == EAGAIN ? std::make_error_code(std::errc::operation_would_block) : last_error();
        return result;
    }
    result.file_ec = drain(file, static_cast<std::size_t>(n));
    if (!result.file_ec) {
        result.bytes = static_cast<std::size_t>(n);
    }
    return result;
}

std::error_code SocketToFile::drain(File& file, std::size_t size) {
    // Everything taken from the socket goes into the file before anything
    // else happens: the pipe is empty again whenever move() returns.
    while (size > 0 && !copy_out_) {
        const ssize_t n = ::splice(read_end_, nullptr, file.fd_, nullptr, size, SPLICE_F_MOVE);
        if (n > 0) {
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            copy_out_ = true;  // e.g. a file opened for appending
            break;
        }
        return n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
    }
    char buffer[16384];
    while (size > 0) {
        const ssize_t n = ::read(read_end_, buffer, std::min(size, sizeof buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
        }
        if (const auto ec = file.write_all(buffer, static_cast<std::size_t>(n))) {
            return ec;
        }
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

#else

std::unique_ptr<SocketToFile> SocketToFile::create() { return nullptr; }
SocketToFile::~SocketToFile() = default;
SocketToFile::Result SocketToFile::move(int, File&) {
    return {0, std::make_error_code(std::errc::operation_not_supported), false, {}};
}
std::error_code SocketToFile::drain(File&, std::size_t) { return {}; }

#endif

}  // namespace orvalis::platform
