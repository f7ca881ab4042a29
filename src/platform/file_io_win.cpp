/*
 * Carries out file access on Windows behind a POSIX-like interface: UTF-8 paths go in, errno-style
 * error codes and Unix times come out. Each public function that takes a path first converts it
 * with wide_path() and gives invalid_argument when that fails, then calls the Win32 API and
 * translates its last error. File::open() returns an object that owns its handle, kept as an
 * integer in fd_ where 0 means closed; reads and writes move that handle's own position.
 * SocketToFile does no work here.
 */
#include "file_io.h"

#include "platform/wide_text_win.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace orvalis::platform {
namespace {

// Windows errors as the errno values the POSIX build reports, so that
// replies and checks read the same on both systems.
std::error_code from_windows_error(DWORD error) {
    // Several Windows codes share one errno value, so the exact code is lost here: a file another
    // program holds open reads the same as one the user may not touch. A code not listed, such as
    // ERROR_NOT_SAME_DEVICE, becomes io_error.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return std::make_error_code(std::errc::no_such_file_or_directory);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return std::make_error_code(std::errc::permission_denied);
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return std::make_error_code(std::errc::file_exists);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::make_error_code(std::errc::no_space_on_device);
        case ERROR_FILE_TOO_LARGE:
            return std::make_error_code(std::errc::file_too_large);
        case ERROR_FILENAME_EXCED_RANGE:
            return std::make_error_code(std::errc::filename_too_long);
        case ERROR_DIRECTORY:
            return std::make_error_code(std::errc::not_a_directory);
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
            return std::make_error_code(std::errc::invalid_argument);
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return std::make_error_code(std::errc::not_enough_memory);
        default:
            return std::make_error_code(std::errc::io_error);
    }
}

// Must come straight after the call that failed: a later API call, CloseHandle() included, may
// overwrite the thread's last error.
std::error_code last_error() { return from_windows_error(::GetLastError()); }

// A UTF-8 path as the wide path Windows takes: backslashes, and absolute
// paths past the classic length limit in the "\\?\" form.
std::optional<std::wstring> wide_path(const std::string& path) {
    // Refused, not replaced: a name that is not UTF-8 names no file here.
    auto wide = detail::to_wide_exact(path);
    // The API takes null-terminated strings, so an embedded null would cut the path short and name
    // another file.
    if (!wide || wide->find(L'\0') != std::wstring::npos) {
        return std::nullopt;
    }
    // Comes before the test and the prefix below: "C:/a" counts as drive-absolute only once its
    // slash is turned, and Windows does not turn slashes itself in a "\\?\" path.
    std::replace(wide->begin(), wide->end(), L'/', L'\\');
    const bool drive_absolute = wide->size() >= 3 && (*wide)[1] == L':' && (*wide)[2] == L'\\';
    // MAX_PATH is 260, so the prefix starts at 248 characters, the shorter limit Windows sets for
    // new folders. Relative and network paths keep their form.
    if (drive_absolute && wide->size() >= MAX_PATH - 12) {
        wide->insert(0, L"\\\\?\\");
    }
    return wide;
}

// FILETIME counts 100 ns steps since 1601-01-01 UTC.
constexpr std::int64_t kFileTimeTicksPerSecond = 10'000'000;
// 134,774 days of 86,400 seconds lie between 1601-01-01 and 1970-01-01, which makes 11,644,473,600
// seconds.
constexpr std::int64_t kFileTimeUnixEpoch = 11'644'473'600LL * kFileTimeTicksPerSecond;

// Integer division rounds towards zero, so times before 1970 take their own branch: 1.5 s before
// the epoch is -15,000,000 ticks and gives -(24,999,999 / 10,000,000) = -2, not -1.
std::int64_t unix_time_from_filetime(const FILETIME& ft) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    const std::int64_t since_epoch = ticks - kFileTimeUnixEpoch;
    // Whole seconds, rounded down also before 1970.
    return since_epoch >= 0 ? since_epoch / kFileTimeTicksPerSecond
                            : -((-since_epoch + kFileTimeTicksPerSecond - 1) / kFileTimeTicksPerSecond);
}

// The reverse of unix_time_from_filetime() for whole seconds: 0 becomes 116,444,736,000,000,000
// ticks, split into the two 32-bit halves of a FILETIME.
FILETIME filetime_from_unix_time(std::int64_t unix_time) {
    const auto ticks = static_cast<std::uint64_t>(unix_time * kFileTimeTicksPerSecond + kFileTimeUnixEpoch);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

// Opens `path` for its attributes only (folders too); `follow` false opens
// a symbolic link itself.
HANDLE open_for_attributes(const std::wstring& path, DWORD access, bool follow) {
    // Without this flag CreateFileW() refuses to open a folder.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!follow) {
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    // Full sharing keeps this handle from making another program's read, write, rename or delete
    // fail while it is open.
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
}

// True for symbolic links and mount points (junctions), false for other reparse points. The
// attribute alone cannot tell these apart, so the tag is taken from the find data, where
// dwReserved0 holds it for a reparse point. A path that cannot be queried gives false.
bool is_symbolic_link(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return false;
    }
    const HANDLE find = ::FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::FindClose(find);
    return data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

// Describes what a link points to, while is_link tells that the path itself is a link. Nullopt
// comes with `ec` set, and success clears it.
std::optional<FileStatus> file_status(const std::string& path, std::error_code& ec) {
    const auto wide = wide_path(path);
    if (!wide) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    const bool is_link = is_symbolic_link(*wide);
    HANDLE h = open_for_attributes(*wide, FILE_READ_ATTRIBUTES, true);
    if (h == INVALID_HANDLE_VALUE && is_link) {
        h = open_for_attributes(*wide, FILE_READ_ATTRIBUTES, false);  // dangling link: show the link itself
    }
    if (h == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    // Saved before CloseHandle() can change it; it has a meaning only when the query failed.
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) {
        ec = from_windows_error(error);
        return std::nullopt;
    }
    FileStatus facts;
    facts.is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.is_link = is_link;
    // Sizes come in two 32-bit halves: high 1 and low 0 make 4,294,967,296 bytes.
    facts.size = facts.is_dir ? 0 : (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts.mtime = unix_time_from_filetime(info.ftLastWriteTime);
    // Windows keeps only "read-only"; the rest reads as a POSIX system shows
    // a file its owner may change.
    facts.mode = facts.is_dir ? 0755u : 0644u;
    // Clears all three write bits, so 0644 becomes 0444. Folders keep 0755, because the attribute
    // does not stop files from being created in them.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 && !facts.is_dir) {
        facts.mode &= ~0222u;
    }
    facts.nlink = info.nNumberOfLinks;
    // Volume serial number and file index together identify a file as st_dev and st_ino do; hard
    // links to one file share both.
    facts.dev = info.dwVolumeSerialNumber;
    facts.ino = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    ec.clear();
    return facts;
}

// Changes the file a link points to, not the link. The handle asks only for the right to write
// attributes, so the content need not be opened for writing.
void set_mtime(const std::string& path, std::int64_t unix_time, std::error_code& ec) {
    const auto wide = wide_path(path);
    if (!wide) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    const HANDLE h = open_for_attributes(*wide, FILE_WRITE_ATTRIBUTES, true);
    if (h == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return;
    }
    const FILETIME ft = filetime_from_unix_time(unix_time);
    // The two null arguments leave the creation and access times as they are.
    const bool ok = ::SetFileTime(h, nullptr, nullptr, &ft) != 0;
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    ec = ok ? std::error_code{} : from_windows_error(error);
}

void set_mode(const std::string& path, unsigned mode, std::error_code& ec) {
    // Only the owner's write bit has a counterpart: the read-only attribute.
    const auto wide = wide_path(path);
    if (!wide) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ec = last_error();
        return;
    }
    // Only the read-only bit changes; hidden, system and other attributes carry over. Mode 0644
    // contains 0200 and clears it, 0444 does not and sets it.
    const DWORD wanted = (mode & 0200u) != 0 ? (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))
                                              : (attributes | FILE_ATTRIBUTE_READONLY);
    if (wanted != attributes && ::SetFileAttributesW(wide->c_str(), wanted) == 0) {
        ec = last_error();
        return;
    }
    ec.clear();
}

// Works within one volume: without MOVEFILE_COPY_ALLOWED Windows refuses to move a file to another
// drive, which comes back as io_error.
void rename_file(const std::string& from, const std::string& to, std::error_code& ec) {
    const auto wide_from = wide_path(from);
    const auto wide_to = wide_path(to);
    if (!wide_from || !wide_to) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    // As rename(2): a file of the new name is replaced, a folder is not.
    if (::MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        // Kept before the attribute query can overwrite it. The query lets a folder at the new
        // name be reported as such instead of as a general access error.
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(wide_to->c_str());
        ec = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                 ? std::make_error_code(std::errc::is_a_directory)
                 : from_windows_error(error);
        return;
    }
    ec.clear();
}

void remove_file(const std::string& path, std::error_code& ec) {
    const auto wide = wide_path(path);
    if (!wide) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    // DeleteFileW() removes files only; a folder is refused with an access error, so it reads as
    // permission_denied.
    if (::DeleteFileW(wide->c_str()) == 0) {
        ec = last_error();
        return;
    }
    ec.clear();
}

// Leaves the position where the first read or write is to go for the modes handled below. A null
// result comes with `ec` set.
std::unique_ptr<File> File::open(const std::string& path, Mode mode, std::uint64_t offset, std::error_code& ec) {
    const auto wide = wide_path(path);
    if (!wide) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return nullptr;
    }
    // Shared like a POSIX file: others may read, write, rename or delete it.
    std::error_code open_ec;
    const auto native =
        open_file(std::filesystem::path(*wide), file_access(mode), file_opening(mode), open_ec);
    if (!native) {
        const DWORD attributes = ::GetFileAttributesW(wide->c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ec = std::make_error_code(std::errc::is_a_directory);
        } else if (open_ec.category() == std::system_category()) {
            // In the system category the number is a Windows code, not an errno: 5 is
            // ERROR_ACCESS_DENIED here but would read as EIO.
            ec = from_windows_error(static_cast<DWORD>(open_ec.value()));
        } else {
            ec = open_ec;  // already an errno value
        }
        return nullptr;
    }
    const HANDLE h = handle_of(*native);
    // From here on `file` owns the handle, so the early returns below close it through the
    // destructor.
    std::unique_ptr<File> file(new File(reinterpret_cast<std::intptr_t>(h)));
    // Devices (NUL, CON, COM1 and the like answer to any folder's name) and
    // pipes are not files.
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return nullptr;
    }
    // Runs only after the disk check, as it may change the file. SetEndOfFile() cuts at the
    // current position, so the seek must come first: write_at with offset 1000 shortens a
    // 5,000-byte file to 1,000 bytes and lengthens a 400-byte one to 1,000. Reading only moves the
    // position.
    if (mode == Mode::truncate || mode == Mode::write_at || ((mode == Mode::read) && offset > 0)) {
        // REST + STOR: what lay beyond the restart point is replaced.
        const std::uint64_t position = mode == Mode::truncate ? 0 : offset;
        LARGE_INTEGER distance;
        distance.QuadPart = static_cast<LONGLONG>(position);
        if (::SetFilePointerEx(h, distance, nullptr, FILE_BEGIN) == 0 ||
            (mode != Mode::read && ::SetEndOfFile(h) == 0)) {
            ec = last_error();
            return nullptr;
        }
    }
    ec.clear();
    return file;
}

// A file already closed by close() has fd_ 0 and is left alone, since its old handle value may
// belong to something else by then. An error from closing is lost here; a caller who needs it
// calls close() first.
File::~File() {
    if (fd_ != 0) {
        ::CloseHandle(handle_of(fd_));
    }
}

// The end of the file is a successful read of 0 bytes, so only `ec` tells it from a failure. Fewer
// bytes than asked for may come back.
std::size_t File::read(char* buffer, std::size_t size, std::error_code& ec) {
    DWORD n = 0;
    // ReadFile() takes a 32-bit count: without the 1 GiB cap a size of exactly 4 GiB would turn
    // into 0 and look like the end of the file.
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (::ReadFile(handle_of(fd_), buffer, wanted, &n, nullptr) == 0) {
        ec = last_error();
        return 0;
    }
    ec.clear();
    return n;
}

// Writes at the current position in pieces of up to 1 GiB, so 2.5 GiB take at least three calls.
// After a failure the part already written stays in the file.
std::error_code File::write_all(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD n = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (::WriteFile(handle_of(fd_), data, chunk, &n, nullptr) == 0) {
            return last_error();
        }
        // A write that succeeds without taking a byte would otherwise keep the loop running
        // forever.
        if (n == 0) {
            return std::make_error_code(std::errc::io_error);
        }
        data += n;
        size -= n;
    }
    return {};
}

// Leaves the file position alone. A result of 0 is an empty file or a failure, which `ec` tells
// apart.
std::uint64_t File::size(std::error_code& ec) const {
    LARGE_INTEGER size;
    if (::GetFileSizeEx(handle_of(fd_), &size) == 0) {
        ec = last_error();
        return 0;
    }
    ec.clear();
    return static_cast<std::uint64_t>(size.QuadPart);
}

// A second call does nothing and succeeds. fd_ becomes 0 even when CloseHandle() fails, so neither
// the destructor nor another call tries the handle again.
std::error_code File::close() {
    if (fd_ == 0) {
        return {};
    }
    const bool ok = ::CloseHandle(handle_of(fd_)) != 0;
    fd_ = 0;
    return ok ? std::error_code{} : last_error();
}

// Windows has no splice: uploads are read into the engine's buffer.
std::unique_ptr<SocketToFile> SocketToFile::create() { return nullptr; }
SocketToFile::~SocketToFile() = default;
// create() hands out no object on Windows, so this only completes the class and moves nothing.
SocketToFile::Result SocketToFile::move(int, File&) {
    return {0, std::make_error_code(std::errc::operation_not_supported), false, {}};
}
std::error_code SocketToFile::drain(File&, std::size_t) { return {}; }

}  // namespace orvalis::platform
