/*
 * Carries the registry operations out on the Windows system registry, converting paths, names and
 * text to wide characters and error codes to RegistryStatus. A RegistryKey holds just the hive,
 * the path and an access flag; query, set and remove open the key anew through open_key(), and
 * OpenKey closes the handle when the call ends. open() and create() therefore check or create the
 * key and pass no handle on. A key deleted in the meantime gives not_found at the next operation,
 * and the system checks access rights again each time.
 */
#include "registry.h"

#include "wide_text_win.h"

#include <windows.h>

#include <algorithm>

namespace orvalis::platform {
namespace {

RegistryStatus from_error(LSTATUS error) {
    RegistryStatus st;
    // Codes not listed become io_error; the message still holds the text for the actual code.
    switch (error) {
        case ERROR_SUCCESS: return st;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: st.code = RegistryStatus::Code::not_found; break;
        case ERROR_ACCESS_DENIED: st.code = RegistryStatus::Code::access_denied; break;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME:
        case ERROR_BADKEY: st.code = RegistryStatus::Code::invalid_argument; break;
        default: st.code = RegistryStatus::Code::io_error; break;
    }
    st.message = detail::windows_error_text(static_cast<unsigned long>(error));
    return st;
}

RegistryStatus invalid(std::string message) { return {RegistryStatus::Code::invalid_argument, std::move(message)}; }

// Components separated by single backslashes, none empty, no control
// characters: the same rule on every system.
bool valid_key_path(std::string_view path) {
    // Square brackets are accepted here, since the path is not written into a section line.
    if (path.empty() || path.front() == '\\' || path.back() == '\\') return false;
    if (path.find("\\\\") != std::string_view::npos) return false;
    return std::none_of(path.begin(), path.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

HKEY root_of(RegistryHive hive) { return hive == RegistryHive::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// The key opened for one operation; RegistryKey itself keeps no handle.
struct OpenKey {
    // Null means that nothing was opened and nothing is closed. Pass the object by reference: a
    // copy would close the same handle twice.
    HKEY key = nullptr;
    ~OpenKey() {
        if (key) ::RegCloseKey(key);
    }
};

LSTATUS open_key(RegistryHive hive, const std::string& path, bool write, OpenKey& out) {
    // KEY_SET_VALUE covers both writing and deleting values; the right to create subkeys is not
    // requested.
    const REGSAM access = write ? (KEY_READ | KEY_SET_VALUE) : KEY_READ;
    return ::RegOpenKeyExW(root_of(hive), detail::to_wide(path).c_str(), 0, access, &out.key);
}

void report(RegistryStatus* out, RegistryStatus st) {
    if (out) *out = std::move(st);
}

RegistryStatus access_denied_read_only() {
    return {RegistryStatus::Code::access_denied, "the key was opened for reading only"};
}

}  // namespace

std::optional<RegistryKey> RegistryKey::open(RegistryHive hive, std::string_view path, RegistryAccess access,
                                             RegistryStatus* status) {
    if (!valid_key_path(path)) {
        report(status, invalid("invalid key path"));
        return std::nullopt;
    }
    const bool write = access == RegistryAccess::write;
    OpenKey key;
    const LSTATUS rc = open_key(hive, std::string(path), write, key);
    // from_error() gives ok for ERROR_SUCCESS, so this one line reports both outcomes.
    report(status, from_error(rc));
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return RegistryKey(hive, std::string(path), write);
}

std::optional<RegistryKey> RegistryKey::create(RegistryHive hive, std::string_view path, RegistryStatus* status) {
    if (!valid_key_path(path)) {
        report(status, invalid("invalid key path"));
        return std::nullopt;
    }
    OpenKey key;
    // Opens the key when it exists and otherwise creates it together with missing parent keys; the
    // non-volatile option keeps it across restarts.
    const LSTATUS rc = ::RegCreateKeyExW(root_of(hive), detail::to_wide(path).c_str(), 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_READ | KEY_SET_VALUE, nullptr, &key.key, nullptr);
    report(status, from_error(rc));
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return RegistryKey(hive, std::string(path), true);
}

RegistryStatus RegistryKey::query(std::string_view name, RegistryValue& out) const {
    OpenKey key;
    if (const LSTATUS rc = open_key(hive_, path_, false, key); rc != ERROR_SUCCESS) return from_error(rc);
    const std::wstring wide_name = detail::to_wide(name);
    // The value may change between the size query and the read: try again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        // Without a buffer the call returns just the type and the size in bytes, which decide how
        // to read.
        LSTATUS rc = ::RegQueryValueExW(key.key, wide_name.c_str(), nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS) return from_error(rc);
        if (type == REG_DWORD) {
            DWORD data = 0;
            // On input size is the buffer's capacity, so the result of the first query must be
            // replaced.
            size = sizeof data;
            rc = ::RegQueryValueExW(key.key, wide_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
            if (rc == ERROR_MORE_DATA) continue;
            if (rc != ERROR_SUCCESS) return from_error(rc);
            // Another type may have been stored since the size query and still fit in four bytes;
            // its bytes would not be a number.
            if (type != REG_DWORD) continue;
            out = static_cast<std::uint32_t>(data);
            return RegistryStatus::success();
        }
        // REG_EXPAND_SZ is returned as stored: names such as %PATH% are not expanded.
        if (type != REG_SZ && type != REG_EXPAND_SZ) return invalid("the value is neither text nor a number");
        // One spare character beyond the reported size: abc stored with its terminator is 8 bytes,
        // so the buffer has 5 characters, or 10 bytes. The read returns 8, leaving 4 characters,
        // and the cut at the NUL leaves abc.
        std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
        DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        rc = ::RegQueryValueExW(key.key, wide_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                                &bytes);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) return from_error(rc);
        if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
        data.resize(bytes / sizeof(wchar_t));
        // Text values usually end in one terminating NUL; what follows one is not part of the text.
        if (const auto nul = data.find(L'\0'); nul != std::wstring::npos) data.resize(nul);
        out = detail::to_utf8(data);
        return RegistryStatus::success();
    }
    return {RegistryStatus::Code::io_error, "the value kept changing while it was read"};
}

RegistryStatus RegistryKey::set_string(std::string_view name, std::string_view data) {
    if (!writable_) return access_denied_read_only();
    // query() cuts text at the first NUL, so such data could not be read back whole.
    if (data.find('\0') != std::string_view::npos) return invalid("the data holds a NUL character");
    OpenKey key;
    if (const LSTATUS rc = open_key(hive_, path_, true, key); rc != ERROR_SUCCESS) return from_error(rc);
    const std::wstring wide = detail::to_wide(data);
    // The size of REG_SZ data includes the terminator: ab takes (2 + 1) * 2 = 6 bytes.
    const auto bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
    return from_error(::RegSetValueExW(key.key, detail::to_wide(name).c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(wide.c_str()), bytes));
}

RegistryStatus RegistryKey::set_dword(std::string_view name, std::uint32_t data) {
    if (!writable_) return access_denied_read_only();
    OpenKey key;
    if (const LSTATUS rc = open_key(hive_, path_, true, key); rc != ERROR_SUCCESS) return from_error(rc);
    const DWORD value = data;
    return from_error(::RegSetValueExW(key.key, detail::to_wide(name).c_str(), 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&value), sizeof value));
}

RegistryStatus RegistryKey::remove(std::string_view name) {
    if (!writable_) return access_denied_read_only();
    OpenKey key;
    if (const LSTATUS rc = open_key(hive_, path_, true, key); rc != ERROR_SUCCESS) return from_error(rc);
    // A missing value gives ERROR_FILE_NOT_FOUND, which from_error() turns into not_found.
    return from_error(::RegDeleteValueW(key.key, detail::to_wide(name).c_str()));
}

}  // namespace orvalis::platform
