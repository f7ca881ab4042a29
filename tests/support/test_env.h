// Environment variables and temporary folders for tests, the same calls on
// Windows and POSIX systems. Values and names are UTF-8.
//
// The platform layer reads its folders from the environment at each use
// (POSIX: HOME and XDG_*; Windows: USERPROFILE, LOCALAPPDATA, APPDATA,
// PROGRAMDATA), so a test moves every folder by setting them here.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <stdlib.h>
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace orvalis::testenv {

#ifdef _WIN32
inline std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}
#endif

// The UTF-8 text of a path, as the program's log lines and settings hold it.
inline std::string utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// A path from UTF-8 text, whatever the system's narrow encoding is.
inline std::filesystem::path path_of(const std::string& utf8_text) {
    return std::filesystem::path(std::u8string(utf8_text.begin(), utf8_text.end()));
}

// `text` with each CRLF line end as LF: Windows' console lines end in CRLF.
inline std::string lf_only(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// Sets the variable for this process and the programs it starts. Windows
// keeps two copies (the C library's and the process's own): both change.
inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
    ::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
    ::_wputenv_s(wide(name).c_str(), wide(value).c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void set_env(const std::string& name, const std::filesystem::path& value) { set_env(name, utf8(value)); }

inline void unset_env(const std::string& name) {
#ifdef _WIN32
    ::SetEnvironmentVariableW(wide(name).c_str(), nullptr);
    ::_wputenv_s(wide(name).c_str(), L"");  // an empty value removes it
#else
    ::unsetenv(name.c_str());
#endif
}

// Points the home and every per-user and machine folder into `root`: the
// home is `root` itself (POSIX: HOME; Windows: USERPROFILE), the per-user
// settings folder <root>/config/OrvalisScanUtility on both systems
// (XDG_CONFIG_HOME; Windows: LOCALAPPDATA), and data, state, cache, the
// desktop, APPDATA and PROGRAMDATA are folders of their own below `root`.
// The folders themselves are made by the code that uses them.
inline void use_home(const std::filesystem::path& root) {
#ifdef _WIN32
    set_env("USERPROFILE", root);
    set_env("LOCALAPPDATA", root / "config");
#else
    set_env("HOME", root);
    set_env("XDG_CONFIG_HOME", root / "config");
    set_env("XDG_DATA_HOME", root / "data");
    set_env("XDG_STATE_HOME", root / "state");
    set_env("XDG_CACHE_HOME", root / "cache");
    set_env("XDG_DESKTOP_DIR", root / "Desktop");
#endif
    set_env("APPDATA", root / "appdata");
    set_env("PROGRAMDATA", root / "programdata");
}

// A new, empty folder below the system's temporary folder, named
// "<prefix><random>".
inline std::filesystem::path make_temp_dir(const std::string& prefix) {
    static std::mt19937_64 gen{std::random_device{}()};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(gen()));
        const std::filesystem::path dir = base / path_of(prefix + suffix);
        std::error_code ec;
        if (std::filesystem::create_directory(dir, ec)) return dir;
    }
    throw std::runtime_error("no temporary folder could be made below " + utf8(base));
}

}  // namespace orvalis::testenv
