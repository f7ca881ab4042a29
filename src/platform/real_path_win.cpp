#include "real_path.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace orvalis::platform {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle on the file or folder itself, asking for no access right, so that
// neither sharing nor permissions on its content stand in the way;
// FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened at all.
// A path past the classic length limit is opened in the "\\?\" form, which
// takes it whole (the path is absolute and normal here).
HANDLE open_entry(const fs::path& path) {
    std::wstring name = path.native();
    std::replace(name.begin(), name.end(), L'/', L'\\');
    if (name.size() >= MAX_PATH - 12 && name.rfind(LR"(\\?\)", 0) != 0) {
        name = name.rfind(LR"(\\)", 0) == 0 ? LR"(\\?\UNC\)" + name.substr(2) : LR"(\\?\)" + name;
    }
    return ::CreateFileW(name.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

}  // namespace orvalis::platform
