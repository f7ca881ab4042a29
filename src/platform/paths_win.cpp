#include "paths.h"

#include "wide_text_win.h"

#include <windows.h>
#include <knownfolders.h>
#include <lmcons.h>
#include <shlobj.h>

#include <system_error>

namespace fs = std::filesystem;

namespace orvalis::platform {
namespace {

using detail::wide_env;

fs::path known_folder(REFKNOWNFOLDERID id, DWORD flags = KF_FLAG_DEFAULT) {
    wchar_t* path = nullptr;
    fs::path result;
    if (::SHGetKnownFolderPath(id, flags, nullptr, &path) == S_OK && path) result = fs::path(path);
    ::CoTaskMemFree(path);
    return result;
}

// The folder an environment variable names, else the shell's known folder:
// the variables are read at each call, so tests can move every folder.
fs::path env_or_known(const wchar_t* variable, REFKNOWNFOLDERID id) {
    const std::wstring v = wide_env(variable);
    if (!v.empty()) return fs::path(v);
    return known_folder(id);
}

}  // namespace

fs::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return fs::path(L"OrvalisScanUtility.exe");
        if (n < buffer.size()) {
            buffer.resize(n);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

fs::path executable_dir() { return executable_path().parent_path(); }

fs::path home_dir() { return env_or_known(L"USERPROFILE", FOLDERID_Profile); }

fs::path user_settings_dir() { return env_or_known(L"LOCALAPPDATA", FOLDERID_LocalAppData) / L"OrvalisScanUtility"; }

fs::path roaming_appdata_dir() { return env_or_known(L"APPDATA", FOLDERID_RoamingAppData); }

fs::path program_data_dir() {
    const std::wstring v = wide_env(L"PROGRAMDATA");
    return v.empty() ? fs::path(L"C:\\ProgramData") : fs::path(v);
}

// The registry itself holds the machine-wide values; this folder is only
// named for diagnostics.
fs::path machine_hive_dir() { return program_data_dir() / L"OrvalisScanUtility"; }

// Also while the folder does not exist (deleted, or redirected to a place
// not made yet): the shell then fails the lookup unless told not to check,
// and a desktop link makes the folder itself.
fs::path desktop_dir() { return known_folder(FOLDERID_Desktop, KF_FLAG_DONT_VERIFY); }

fs::path temp_dir() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return fs::path(L"C:\\Windows\\Temp");
    return fs::path(std::wstring(buffer, n));
}

std::string default_receive_folder() { return "C:\\scan"; }

std::string user_name() {
    const std::wstring v = wide_env(L"USERNAME");
    if (!v.empty()) return detail::to_utf8(v);
    wchar_t buffer[UNLEN + 1];
    DWORD size = UNLEN + 1;
    if (::GetUserNameW(buffer, &size) && size > 1) return detail::to_utf8(std::wstring_view(buffer, size - 1));
    return "Unknown";
}

long process_id() { return static_cast<long>(::GetCurrentProcessId()); }

// Installed as built: the shipped data lie beside the executable.
fs::path resource_dir() { return executable_dir(); }

}  // namespace orvalis::platform
