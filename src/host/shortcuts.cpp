#include "shortcuts.h"

#include "config/settings_manager.h"
#include "platform/utf8_path.h"
#include "platform/desktop_link.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "log/logger.h"

#include <array>
#include <exception>
#include <fstream>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace orvalis {
namespace {

constexpr const char* kRegistryKey = R"(Software\OrvalisScanUtility)";
constexpr const char* kDefaultLinkName = "Scan Folder";

Logger log() { return get_logger("shortcuts"); }

const char* py_bool(bool b) { return b ? "True" : "False"; }

fs::path program_data_folder() { return platform::program_data_dir() / "OrvalisScanUtility"; }

fs::path sentinel_file(const std::string& scope) {
    return program_data_folder() / "Shortcuts" / platform::utf8_path(scope + ".flag");
}

// Absolute and lexically normal, without a trailing separator (except the
// root itself).
fs::path normalised(const fs::path& p) {
    fs::path n = fs::absolute(p).lexically_normal();
    std::string s = platform::utf8_text(n);
    // A drive's root ("D:\\") keeps its separator.
    auto is_separator = [](char c) { return c == '/' || c == static_cast<char>(fs::path::preferred_separator); };
    while (s.size() > 1 && is_separator(s.back()) && !(s.size() == 3 && s[1] == ':')) s.pop_back();
    return platform::utf8_path(s);
}

// A random version-4 UUID in canonical lower-case text form.
std::string new_uuid4() {
    std::random_device rd;
    std::array<unsigned char, 16> b{};
    for (std::size_t i = 0; i < b.size(); i += 4) {
        const auto r = rd();
        for (std::size_t j = 0; j < 4; ++j) b[i + j] = static_cast<unsigned char>(r >> (8 * j));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0xf];
    }
    return out;
}

// Writes `text` to `file`, creating its folder; errors are ignored.
void write_text_quietly(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

void write_registry_quietly(const std::string& install_id, const std::string& scope) {
    auto key = platform::RegistryKey::create(platform::RegistryHive::current_user, kRegistryKey);
    if (!key) return;
    key->set_string("InstallID", install_id);
    key->set_dword("shortcut_created_" + scope, 1);
}

}  // namespace

std::string _sanitize(const std::string& name) {
    if (name.empty()) return kDefaultLinkName;
    std::string s = name;
    for (char& c : s) {
        if (std::string_view(R"(<>:"/\|?*)").find(c) != std::string_view::npos) c = '_';
    }
    const char* ws = " \t\n\r\v\f";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return kDefaultLinkName;
    s = s.substr(b, s.find_last_not_of(ws) - b + 1);
    const auto e = s.find_last_not_of(". ");
    s = (e == std::string::npos) ? std::string() : s.substr(0, e + 1);
    return s.empty() ? kDefaultLinkName : s;
}

bool create_desktop_shortcut(const std::string& target_path, const std::string& link_name) {
    if (target_path.empty()) return false;
    try {
        const fs::path target = normalised(platform::utf8_path(target_path));
        const std::string name = link_name.empty() ? _sanitize(platform::utf8_text(target.filename())) : link_name;
        const auto result = platform::create_desktop_link(name, target);
        if (!result.ok) {
            log()->error("[SHORTCUT] create failed: {}", result.error);
            return false;
        }
        log()->info("[SHORTCUT] created: {}{} -> {}", name, platform::desktop_link_extension(),
                    platform::utf8_text(target));
        return true;
    } catch (const std::exception& e) {
        log()->error("[SHORTCUT] create failed: {}", e.what());
        return false;
    }
}

bool ensure_shortcut_once(SettingsManager& settings_manager, const std::string& target_path,
                          const std::string& scope) {
    try {
        const fs::path sentinel = sentinel_file(scope);
        std::error_code ec;
        if (fs::exists(sentinel, ec)) {
            log()->info("[SHORTCUT] sentinel exists (scope={}) -> skip", scope);
            return false;
        }

        const bool created = create_desktop_shortcut(platform::utf8_text(normalised(platform::utf8_path(target_path))));

        std::string install_id = settings_manager.get_string("general", "install_id", "");
        if (install_id.empty()) {
            install_id = new_uuid4();
            settings_manager.set_setting("general", "install_id", install_id);
            settings_manager.save_settings();
        }

        write_text_quietly(program_data_folder() / "InstallID.txt", install_id);
        // Marked served whatever the attempt gave: a failed attempt is not
        // repeated for this scope.
        write_text_quietly(sentinel, "1");
        write_registry_quietly(install_id, scope);

        settings_manager.set_setting("general", "shortcut_created_" + scope, true);
        settings_manager.save_settings();

        log()->info("[SHORTCUT] first-time done (scope={}, created={})", scope, py_bool(created));
        return created;
    } catch (const std::exception& e) {
        log()->error("[SHORTCUT] ensure_once failed: {}", e.what());
    } catch (...) {
        log()->error("[SHORTCUT] ensure_once failed: unknown error");
    }
    return false;
}

}  // namespace orvalis
