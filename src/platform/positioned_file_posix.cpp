#include "positioned_file.h"

#include "platform/files.h"
#include "platform/real_path.h"

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace orvalis::platform {

std::string last_system_error() { return std::strerror(errno); }

std::optional<FileAttributes> read_attributes(const std::filesystem::path& path, std::string& error) {
    struct stat st {};
    // A link whose target is missing shows itself, so that it does not
    // make a whole folder listing fail.
    if (::stat(path.c_str(), &st) != 0 &&
        (errno != ENOENT || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))) {
        error = last_system_error();
        return std::nullopt;
    }
    FileAttributes a;
    a.size = static_cast<std::uint64_t>(st.st_size);
    a.uid = static_cast<std::uint32_t>(st.st_uid);
    a.gid = static_cast<std::uint32_t>(st.st_gid);
    a.permissions = static_cast<std::uint32_t>(st.st_mode);
    a.atime = static_cast<std::uint32_t>(st.st_atime);
    a.mtime = static_cast<std::uint32_t>(st.st_mtime);
    a.is_directory = S_ISDIR(st.st_mode);
    return a;
}

PositionedFile::~PositionedFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool PositionedFile::open(const std::filesystem::path& path, Mode mode, std::string& error) {
    // Through the links of the path (the confinement check resolved them),
    // and never creating anything: a new upload's file exists from OPEN on.
    std::error_code ec;
    const auto native = open_file(
        path, mode == Mode::read ? FileAccess::read : FileAccess::write,
        FileOpening::existing, ec);
    if (!native) {
        error = ec.message();
        return false;
    }
    const int fd = static_cast<int>(*native);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error = "Is a directory";
        return false;
    }
    fd_ = fd;
    return true;
}

long long PositionedFile::read_at(std::uint64_t offset, char* data, std::size_t length, std::string& error) {
    for (;;) {
        ssize_t n = ::pread(fd_, data, length, static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        error = last_system_error();
        return -1;
    }
}

std::size_t PositionedFile::write_at(std::uint64_t offset, std::span<const std::string_view> pieces, std::string& error) {
    std::size_t total = 0;
    for (const auto& piece : pieces) total += piece.size();
    std::size_t stored = 0;
    std::size_t next = 0;  // first piece not yet (wholly) written
    std::size_t skip = 0;  // bytes of that piece already written
    std::vector<iovec> iov;
    iov.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
    while (stored < total) {
        iov.clear();
        for (std::size_t i = next; i < pieces.size() && iov.size() < IOV_MAX; ++i) {
            const std::size_t from = i == next ? skip : 0;
            iov.push_back({const_cast<char*>(pieces[i].data() + from), pieces[i].size() - from});
        }
        ssize_t n = ::pwritev(fd_, iov.data(), static_cast<int>(iov.size()), static_cast<off_t>(offset + stored));
        if (n < 0) {
            if (errno == EINTR) continue;
            out_of_space_ = out_of_space_ || is_out_of_space({errno, std::generic_category()});
            error = last_system_error();
            return stored;
        }
        if (n == 0) {
            error = "the file took no more bytes";
            return stored;
        }
        stored += static_cast<std::size_t>(n);
        // Step over what was written: whole pieces, then part of one.
        auto left = static_cast<std::size_t>(n);
        while (next < pieces.size() && left >= pieces[next].size() - skip) {
            left -= pieces[next].size() - skip;
            skip = 0;
            ++next;
        }
        skip += left;
    }
    return stored;
}

std::size_t PositionedFile::append(std::span<const std::string_view> pieces, std::string& error) {
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) {
        error = last_system_error();
        return 0;
    }
    return write_at(static_cast<std::uint64_t>(end), pieces, error);
}

bool PositionedFile::close(std::string& error) {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
        error = last_system_error();
        return false;
    }
    return true;
}

std::error_code create_new_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return {errno, std::generic_category()};
    if (::close(fd) != 0) return {errno, std::generic_category()};
    return {};
}

}  // namespace orvalis::platform
