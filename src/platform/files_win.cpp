#include "files.h"

#include "wide_text_win.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstring>

namespace fs = std::filesystem;

namespace orvalis::platform {
namespace {

FileWriteError write_error(DWORD error) {
    return {error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT || error == ERROR_SHARING_VIOLATION,
            detail::windows_error_text(error) + " (error " + std::to_string(error) + ")"};
}

bool write_all(HANDLE h, std::string_view content) {
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        DWORD n = 0;
        if (!::WriteFile(h, data, static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30)), &n, nullptr) || n == 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

// The errors of a rename over a file that another handle has open without
// delete sharing.
bool held_by_another(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

// Renames `from` over `to`. While another handle has the target open (an
// indexer or virus scanner reading it, another save replacing it at the same
// moment) Windows refuses the rename for a while; it is tried again for up
// to about 0.6 s before the error counts. Returns 0 or the last error.
DWORD move_over(const fs::path& from, const fs::path& to) {
    DWORD pause_ms = 10;
    for (;;) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
        const DWORD error = ::GetLastError();
        if (!held_by_another(error) || pause_ms > 320) return error;
        ::Sleep(pause_ms);
        pause_ms *= 2;
    }
}

}  // namespace

bool rename_may_succeed_later(const std::error_code& ec) {
    if (ec.category() == std::system_category()) return held_by_another(static_cast<DWORD>(ec.value()));
    // The FTP engine's file layer reports all three as EACCES.
    return ec == std::errc::permission_denied;
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING a name that is taken is refused.
    if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return std::make_error_code(std::errc::file_exists);
    return {static_cast<int>(error), std::system_category()};
}

bool is_out_of_space(const std::error_code& ec) {
    if (ec.category() == std::system_category()) {
        const auto error = static_cast<DWORD>(ec.value());
        // NTFS reports a used-up quota as a full disk too.
        if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return true;
    }
    // The FTP engine's file layer reports these as ENOSPC.
    return ec == std::errc::no_space_on_device;
}

std::string errno_message(int err) { return std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")"; }

std::optional<FileWriteError> replace_file_contents(const fs::path& target, const fs::path& temporary,
                                                    std::string_view content) {
    remove_stray_temporaries(target);
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    // A file the user made read-only is treated like a folder we may not
    // write: the caller's fallback decides.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return write_error(ERROR_ACCESS_DENIED);
    const HANDLE h = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
    if (h == INVALID_HANDLE_VALUE) return write_error(::GetLastError());
    DWORD error = 0;
    if (!write_all(h, content) || !::FlushFileBuffers(h)) error = ::GetLastError();
    ::CloseHandle(h);
    if (error == 0) error = move_over(temporary, target);
    if (error != 0) {
        ::DeleteFileW(temporary.c_str());
        return write_error(error);
    }
    return std::nullopt;
}

std::optional<FileWriteError> replace_file_with_mode(const fs::path& target, std::string_view content, unsigned) {
    remove_stray_temporaries(target);
    std::string error;
    const fs::path dir = target.parent_path().empty() ? fs::path(L".") : target.parent_path();
    const auto temp = write_temporary_file(dir, "." + target.filename().string() + ".", ".tmp", content, error);
    if (!temp) return FileWriteError{false, error};
    if (const DWORD e = move_over(*temp, target); e != 0) {
        ::DeleteFileW(temp->c_str());
        return write_error(e);
    }
    return std::nullopt;
}

// The read-only attribute, and whether the file opens for writing at all.
bool is_writable(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

// Windows refuses reading by ACLs only, which the attributes do not show:
// a file is readable when it opens for reading, a folder when it lists.
bool is_readable(const fs::path& path) {
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

std::optional<fs::path> write_temporary_file(const fs::path& folder, const std::string& prefix,
                                             const std::string& suffix, std::string_view content, std::string& error) {
    static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[8];
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            error = "no random numbers";
            return std::nullopt;
        }
        std::string middle;
        for (unsigned char c : random) middle += digits[c % 36];
        const fs::path name = folder / detail::path_from_utf8(prefix + middle + suffix);
        const HANDLE h =
            ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = ::GetLastError();
            if (e == ERROR_FILE_EXISTS) continue;
            error = detail::windows_error_text(e);
            return std::nullopt;
        }
        const bool wrote = write_all(h, content) && ::FlushFileBuffers(h);
        const DWORD e = ::GetLastError();
        ::CloseHandle(h);
        if (!wrote) {
            ::DeleteFileW(name.c_str());
            error = detail::windows_error_text(e);
            return std::nullopt;
        }
        return name;
    }
    error = "no free temporary name";
    return std::nullopt;
}

}  // namespace orvalis::platform
