#include "real_path.h"

#include <windows.h>

#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace orvalis::platform {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// As many links as one path may pass through on its way.
constexpr int kMaxLinks = 40;

// The name the system calls take: backslashes, and an absolute path past the
// classic length limit in the "\\?\" form, which takes it whole.
std::wstring system_name(const fs::path& path) {
    std::wstring name = path.native();
    std::replace(name.begin(), name.end(), L'/', L'\\');
    const bool absolute = (name.size() >= 3 && name[1] == L':' && name[2] == L'\\') || name.rfind(LR"(\\)", 0) == 0;
    if (absolute && name.size() >= MAX_PATH - 12 && name.rfind(LR"(\\?\)", 0) != 0) {
        name = name.rfind(LR"(\\)", 0) == 0 ? LR"(\\?\UNC\)" + name.substr(2) : LR"(\\?\)" + name;
    }
    return name;
}

// A handle on the file or folder itself, asking for no access right, so that
// neither sharing nor permissions on its content stand in the way;
// FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened at all.
HANDLE open_entry(const fs::path& path, DWORD flags = 0) {
    return ::CreateFileW(system_name(path).c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// The reparse data of a symbolic link or junction, as FSCTL_GET_REPARSE_POINT
// gives it (the layout of REPARSE_DATA_BUFFER, which only the driver kit's
// headers declare).
struct LinkData {
    ULONG tag;
    USHORT data_length;
    USHORT reserved;
    USHORT substitute_offset;
    USHORT substitute_length;
    USHORT print_offset;
    USHORT print_length;
    // Symbolic links have a ULONG of flags here; junctions begin their names.
};
constexpr ULONG kSymlinkRelative = 1;  // SYMLINK_FLAG_RELATIVE

// An NT name of a link's target ("\??\C:\x", "\??\UNC\server\share\x")
// as a Win32 path.
fs::path win32_name(std::wstring name) {
    if (name.rfind(LR"(\??\)", 0) == 0) name.replace(0, 4, LR"(\\?\)");
    if (name.rfind(LR"(\\?\UNC\)", 0) == 0) return fs::path(L"\\\\" + name.substr(8));
    if (name.size() >= 6 && name.rfind(LR"(\\?\)", 0) == 0 && name[5] == L':') return fs::path(name.substr(4));
    return fs::path(name);
}

// What the name `path` itself is when it opens as missing: nothing at all,
// or a link whose target is missing (whose target is given back).
struct MissingEntry {
    bool unknown = false;            // a reparse point whose target cannot be read
    std::optional<fs::path> target;  // set for a link
};

MissingEntry missing_entry(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(system_name(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return {};
    const HANDLE h = open_entry(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) return {true, {}};
    std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD size = 0;
    const bool read = ::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                        static_cast<DWORD>(buffer.size()), &size, nullptr) != 0;
    ::CloseHandle(h);
    if (!read || size < sizeof(LinkData)) return {true, {}};
    LinkData link;
    std::memcpy(&link, buffer.data(), sizeof link);
    std::size_t names = sizeof link;  // where the names begin
    ULONG flags = 0;
    if (link.tag == IO_REPARSE_TAG_SYMLINK) {
        if (size < sizeof link + sizeof flags) return {true, {}};
        std::memcpy(&flags, buffer.data() + sizeof link, sizeof flags);
        names += sizeof flags;
    } else if (link.tag != IO_REPARSE_TAG_MOUNT_POINT) {
        return {true, {}};  // not a link to another place
    }
    if (link.substitute_length == 0 || names + link.substitute_offset + link.substitute_length > size)
        return {true, {}};
    std::wstring target(link.substitute_length / sizeof(wchar_t), L'\0');
    std::memcpy(target.data(), buffer.data() + names + link.substitute_offset, link.substitute_length);
    if ((flags & kSymlinkRelative) != 0) return {false, path.parent_path() / fs::path(target)};
    return {false, win32_name(target)};
}

// The errors that say only that the name does not exist (yet), or that a
// part of it is a file rather than a folder.
bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
           error == ERROR_DIRECTORY || error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME;
}

// The name the file system gives the opened object, every link on the way
// already followed, without the "\\?\" (or "\\?\UNC\") prefix.
std::optional<std::wstring> final_name(HANDLE h) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::nullopt;
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.resize(n);  // too small: n is the size needed, with the terminator
    }
    if (name.rfind(LR"(\\?\UNC\)", 0) == 0) return L"\\\\" + name.substr(8);
    if (name.rfind(LR"(\\?\)", 0) == 0) return name.substr(4);
    return name;
}

}  // namespace

std::optional<fs::path> real_path(const fs::path& path) {
    std::error_code ec;
    fs::path head = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    // Windows itself takes ".." by the name, before any link is followed.
    head = head.lexically_normal();
    std::vector<fs::path> tail;  // the names that do not exist, last first
    int links = 0;
    for (;;) {
        const HANDLE h = open_entry(head);
        if (h != INVALID_HANDLE_VALUE) {
            const auto name = final_name(h);
            ::CloseHandle(h);
            if (!name) return std::nullopt;
            fs::path real(*name);
            for (auto it = tail.rbegin(); it != tail.rend(); ++it) real /= *it;
            return real;
        }
        if (!is_missing(::GetLastError())) return std::nullopt;
        // A link whose target is missing opens as missing too; it leads to
        // that target, which is resolved in its place.
        const MissingEntry entry = missing_entry(head);
        if (entry.unknown) return std::nullopt;
        if (entry.target) {
            if (++links > kMaxLinks) return std::nullopt;
            head = *entry.target;
            for (auto it = tail.rbegin(); it != tail.rend(); ++it) head /= *it;
            head = head.lexically_normal();
            tail.clear();
            continue;
        }
        if (!head.has_relative_path()) return std::nullopt;  // not even the drive or share exists
        if (head.has_filename()) tail.push_back(head.filename());
        head = head.parent_path();
    }
}

bool path_is_within(const fs::path& root_path, const fs::path& candidate_path) {
    // Compared as text with one separator: fs::path keeps '/' and the backslash apart,
    // and the system takes both.
    std::wstring root = root_path.native();
    std::wstring candidate = candidate_path.native();
    std::replace(root.begin(), root.end(), L'/', L'\\');
    std::replace(candidate.begin(), candidate.end(), L'/', L'\\');
    while (!root.empty() && root.back() == L'\\') root.pop_back();
    if (candidate.size() < root.size()) return false;
    if (candidate.size() > root.size() && candidate[root.size()] != L'\\') return false;
    // Names are equal as NTFS takes them: ordinal, letter case ignored.
    return ::CompareStringOrdinal(root.data(), static_cast<int>(root.size()), candidate.data(),
                                  static_cast<int>(root.size()), TRUE) == CSTR_EQUAL;
}

std::optional<NativeFile> open_file(const fs::path& path, FileAccess access, FileOpening opening,
                                    std::error_code& ec) {
    const std::wstring name = system_name(path);
    DWORD rights = GENERIC_READ;
    if (access == FileAccess::write) rights = GENERIC_WRITE;
    // Every write goes to the end, as with O_APPEND.
    if (access == FileAccess::append) rights = FILE_APPEND_DATA | SYNCHRONIZE;
    const auto open = [&](DWORD disposition, DWORD flags) {
        return ::CreateFileW(name.c_str(), rights, share_all, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags,
                             nullptr);
    };
    const auto failed = [&](DWORD error) -> std::optional<NativeFile> {
        ec = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                 ? std::make_error_code(std::errc::file_exists)
                 : std::error_code(static_cast<int>(error), std::system_category());
        return std::nullopt;
    };
    // A new file is made with CREATE_NEW on the name itself: with
    // FILE_FLAG_OPEN_REPARSE_POINT a link in its place is not followed but
    // taken as a name that exists (wine, which ignores the flag, refuses it
    // as open(2) does with O_EXCL).
    if (opening == FileOpening::only_new) {
        const HANDLE h = open(CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT);
        if (h == INVALID_HANDLE_VALUE) return failed(::GetLastError());
        ec.clear();
        return reinterpret_cast<NativeFile>(h);
    }
    // An existing file is opened through its links; a missing one is made
    // as above. Another process may make or remove the name in between: a
    // few rounds.
    for (int round = 0; round < 3; ++round) {
        HANDLE h = open(OPEN_EXISTING, 0);
        if (h != INVALID_HANDLE_VALUE) {
            ec.clear();
            return reinterpret_cast<NativeFile>(h);
        }
        DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND || opening == FileOpening::existing) return failed(error);
        h = open(CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT);
        if (h != INVALID_HANDLE_VALUE) {
            ec.clear();
            return reinterpret_cast<NativeFile>(h);
        }
        error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return failed(error);
    }
    // The name exists and yet opens nothing: a link whose target is missing.
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return std::nullopt;
}

}  // namespace orvalis::platform
