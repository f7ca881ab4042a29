/*
 * Finds folders from environment variables first, then from the home folder or a fixed path.
 * Nothing is cached: each call reads its sources again, so two calls can differ once a variable
 * changes. home_dir() is the base of the XDG defaults, the desktop and the receive folder, while
 * resource_dir() starts from executable_path(). No folder is created here, so a returned path may
 * not exist.
 */
#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace orvalis::platform {
namespace {

// An unset variable and an empty one both give "", so callers test only for empty.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// XDG base directory: the variable when it holds an absolute path, else the
// default below the home folder.
fs::path xdg_dir(const char* var, const char* fallback_below_home) {
    std::string v = env(var);
    if (!v.empty() && v.front() == '/') return fs::path(v);
    return home_dir() / fallback_below_home;
}

std::string trim(std::string s) {
    auto b = s.find_first_not_of(" \t\r\n");
    auto e = s.find_last_not_of(" \t\r\n");
    // For blank-only text b is npos, and substr() would throw.
    if (b == std::string::npos) return {};
    return s.substr(b, e - b + 1);
}

}  // namespace

fs::path executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    // This bare name has no parent, so executable_dir() is then empty.
    if (ec) return fs::path("OrvalisScanUtility");
    return p;
}

fs::path executable_dir() { return executable_path().parent_path(); }

fs::path home_dir() {
    std::string h = env("HOME");
    if (!h.empty()) return fs::path(h);
    // The password database answers when HOME is unset or empty; its entry lies in shared storage,
    // so the path is copied out at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/tmp");
}

fs::path user_settings_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config") / "OrvalisScanUtility"; }

fs::path roaming_appdata_dir() {
    std::string v = env("APPDATA");
    if (!v.empty()) return fs::path(v);
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

fs::path program_data_dir() {
    std::string v = env("PROGRAMDATA");
    if (!v.empty()) return fs::path(v);
    return xdg_dir("XDG_STATE_HOME", ".local/state");
}

// Unlike program_data_dir(), the fallback does not depend on the home folder, so users without
// PROGRAMDATA share one hive.
fs::path machine_hive_dir() {
    std::string v = env("PROGRAMDATA");
    if (!v.empty()) return fs::path(v) / "OrvalisScanUtility";
    return fs::path("/var/lib/OrvalisScanUtility");
}

fs::path desktop_dir() {
    std::string v = env("XDG_DESKTOP_DIR");
    if (!v.empty()) return fs::path(v);
    // ~/.config/user-dirs.dirs holds a line XDG_DESKTOP_DIR="$HOME/Desktop".
    std::ifstream in(xdg_dir("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        const std::string prefix = "XDG_DESKTOP_DIR=";
        // The match must be at the start, so a line commented out with "#" is skipped.
        if (line.rfind(prefix, 0) != 0) continue;
        std::string value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // With home /home/u, "$HOME/Desktop" loses its first 5 characters and becomes
        // /home/u/Desktop.
        if (value.rfind("$HOME", 0) == 0) value = home_dir().string() + value.substr(5);
        if (!value.empty() && value.front() == '/') return fs::path(value);
    }
    return home_dir() / "Desktop";
}

fs::path temp_dir() {
    std::error_code ec;
    fs::path p = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : p;
}

std::string default_receive_folder() { return (home_dir() / "scan").string(); }

std::string user_name() {
    for (const char* var : {"USERNAME", "USER"}) {
        std::string v = env(var);
        if (!v.empty()) return v;
    }
    return "Unknown";
}

long process_id() { return static_cast<long>(getpid()); }

}  // namespace orvalis::platform

namespace orvalis::platform {

fs::path resource_dir() {
    const fs::path exe_dir = executable_dir();
    std::error_code ec;
    // From /usr/bin this gives /usr/share/OrvalisScanUtility, by text alone.
    fs::path installed = (exe_dir / ".." / "share" / "OrvalisScanUtility").lexically_normal();
    // With ec a failed check counts as "not installed" instead of throwing.
    if (fs::is_directory(installed / "src" / "resources", ec)) return installed;
    return exe_dir;
}

}  // namespace orvalis::platform
