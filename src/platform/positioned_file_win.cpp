#include "positioned_file.h"

#include "platform/files.h"
#include "platform/real_path.h"
#include "platform/wide_text_win.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>

namespace orvalis::platform {
namespace {

std::string error_text(DWORD error) { return detail::windows_error_text(error); }

// Shared like a POSIX file: others may read, write, rename or delete it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// FILETIME counts 100 ns steps since 1601-01-01.
std::uint32_t unix_seconds(const FILETIME& ft) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr std::uint64_t kEpoch = 116'444'736'000'000'000ULL;
    return ticks < kEpoch ? 0 : static_cast<std::uint32_t>((ticks - kEpoch) / 10'000'000ULL);
}

}  // namespace

std::string last_system_error() { return error_text(::GetLastError()); }

std::optional<FileAttributes> read_attributes(const std::filesystem::path& path, std::string& error) {
    HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A link whose target is missing shows itself, so that it does not
    // make a whole folder listing fail.
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        else
            ::SetLastError(ERROR_FILE_NOT_FOUND);
    }
    if (h == INVALID_HANDLE_VALUE) {
        error = last_system_error();
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) {
        error = error_text(err);
        return std::nullopt;
    }
    FileAttributes a;
    a.is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    a.size = a.is_directory ? 0 : (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Windows keeps only "read-only"; the rest reads as a POSIX system shows
    // what its owner may change.
    const bool read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 && !a.is_directory;
    a.permissions = a.is_directory ? (0040000u | 0755u) : (0100000u | (read_only ? 0444u : 0644u));
    a.atime = unix_seconds(info.ftLastAccessTime);
    a.mtime = unix_seconds(info.ftLastWriteTime);
    return a;
}

PositionedFile::~PositionedFile() {
    if (fd_ >= 0) ::_close(fd_);
}

bool PositionedFile::open(const std::filesystem::path& path, Mode mode, std::string& error) {
    // Through the links of the path (the confinement check resolved them),
    // and never creating anything: a new upload's file exists from OPEN on.
    std::error_code ec;
    const auto native = open_file(
        path, mode == Mode::read ? FileAccess::read : FileAccess::write,
        FileOpening::existing, ec);
    if (!native) {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            error = "Is a directory";
        else if (ec.category() == std::system_category())
            error = error_text(static_cast<DWORD>(ec.value()));
        else
            error = ec.message();
        return false;
    }
    const HANDLE h = reinterpret_cast<HANDLE>(*native);
    // Devices (NUL, CON, COM1 answer to any folder's name) are not files.
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        error = "Not a regular file";
        return false;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), mode == Mode::read ? _O_RDONLY : _O_WRONLY);
    if (fd < 0) {
        ::CloseHandle(h);
        error = "Too many open files";
        return false;
    }
    fd_ = fd;
    return true;
}

long long PositionedFile::read_at(std::uint64_t offset, char* data, std::size_t length, std::string& error) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
    if (!::ReadFile(handle_of(fd_), data, wanted, &n, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        error = last_system_error();
        return -1;
    }
    return n;
}

std::size_t PositionedFile::write_at(std::uint64_t offset, std::span<const std::string_view> pieces, std::string& error) {
    // Windows has no gathering write for ordinary (buffered) files: one
    // positioned WriteFile per piece.
    std::size_t stored = 0;
    for (const auto& piece : pieces) {
        const char* data = piece.data();
        std::size_t length = piece.size();
        while (length > 0) {
            OVERLAPPED at{};
            const std::uint64_t where = offset + stored;
            at.Offset = static_cast<DWORD>(where & 0xffffffffu);
            at.OffsetHigh = static_cast<DWORD>(where >> 32);
            DWORD n = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
            if (!::WriteFile(handle_of(fd_), data, chunk, &n, &at)) {
                const DWORD failure = ::GetLastError();
                out_of_space_ = out_of_space_ ||
                                is_out_of_space({static_cast<int>(failure), std::system_category()});
                error = error_text(failure);
                return stored;
            }
            if (n == 0) {
                error = "the file took no more bytes";
                return stored;
            }
            data += n;
            length -= n;
            stored += n;
        }
    }
    return stored;
}

std::size_t PositionedFile::append(std::span<const std::string_view> pieces, std::string& error) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle_of(fd_), &size)) {
        error = last_system_error();
        return 0;
    }
    return write_at(static_cast<std::uint64_t>(size.QuadPart), pieces, error);
}

bool PositionedFile::close(std::string& error) {
    if (fd_ < 0) return true;
    const int rc = ::_close(fd_);
    fd_ = -1;
    if (rc != 0) {
        error = "close failed";
        return false;
    }
    return true;
}

std::error_code create_new_file(const std::filesystem::path& path) {
    // CREATE_NEW alone would follow a link to nothing in the name's place
    // and make its target; the platform's open takes the name itself.
    std::error_code ec;
    const auto native =
        open_file(path, FileAccess::write, FileOpening::only_new, ec);
    if (!native) return ec;
    ::CloseHandle(reinterpret_cast<HANDLE>(*native));
    return {};
}

}  // namespace orvalis::platform
