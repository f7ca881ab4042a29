#include "registry_manager.h"

#include "config/settings_manager.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/utf8_path.h"
#include "log/logger.h"

#include <algorithm>
#include <exception>

namespace orvalis {
namespace {

using platform::RegistryAccess;
using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegistryStatus;

Logger log() { return get_logger("registry_manager"); }

const char* py_bool(bool b) { return b ? "True" : "False"; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                               [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

const char* kWhitespace = " \t\n\r\v\f";

std::string strip(const std::string& s, const char* chars) {
    const auto b = s.find_first_not_of(chars);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

// Reads the Run value; the status tells a missing value from other errors.
RegistryStatus read_run_value(std::string& data) {
    RegistryStatus st;
    auto key = RegistryKey::open(RegistryHive::current_user, RegistryManager::AUTOSTART_KEY, RegistryAccess::read, &st);
    if (!key) return st;
    return key->query_string(RegistryManager::APP_NAME, data);
}

// Sets AutoStart under PROGRAM_KEY in one hive.
RegistryStatus write_preference(RegistryHive hive, bool enabled) {
    RegistryStatus st;
    auto key = RegistryKey::create(hive, RegistryManager::PROGRAM_KEY, &st);
    if (!key) return st;
    return key->set_dword("AutoStart", enabled ? 1 : 0);
}

}  // namespace

std::string RegistryManager::get_exe_path() { return platform::utf8_text(platform::executable_path()); }

std::string RegistryManager::path_from_run_data(const std::string& raw) {
    if (raw.empty()) return {};
    const std::string data = strip(raw, kWhitespace);
    if (!data.empty() && data.front() == '"') {
        const auto close = data.find('"', 1);
        if (close != std::string::npos) return data.substr(1, close - 1);
        return strip(data, "\"");
    }
    if (data.find(' ') != std::string::npos) return data.substr(0, data.find_first_of(kWhitespace));
    return data;
}

bool RegistryManager::is_autostart_enabled() {
    try {
        std::string data;
        const RegistryStatus st = read_run_value(data);
        if (st.code == RegistryStatus::Code::not_found) {
            log()->info("Registry key not found: {} in {}", APP_NAME, AUTOSTART_KEY);
            return false;
        }
        if (!st) {
            log()->error("Error checking auto-start status: {}", st.message);
            return false;
        }
        // Only letter case is disregarded; the path is not normalised.
        return iequals(path_from_run_data(data), get_exe_path());
    } catch (const std::exception& e) {
        log()->error("Error checking auto-start status: {}", e.what());
        return false;
    }
}

bool RegistryManager::enable_autostart() {
    try {
        const std::string data = "\"" + get_exe_path() + "\" --startup";
        RegistryStatus st;
        auto key = RegistryKey::open(RegistryHive::current_user, AUTOSTART_KEY, RegistryAccess::write, &st);
        if (key) st = key->set_string(APP_NAME, data);
        if (!st) {
            log()->error("Failed to enable auto-start: {}", st.message);
            return false;
        }
        log()->info("Windows registry auto-start enabled: {}", data);
        const bool result = is_autostart_enabled();
        _save_autostart_preference(true);
        return result;
    } catch (const std::exception& e) {
        log()->error("Failed to enable auto-start: {}", e.what());
        return false;
    }
}

bool RegistryManager::disable_autostart() {
    try {
        RegistryStatus st;
        auto key = RegistryKey::open(RegistryHive::current_user, AUTOSTART_KEY, RegistryAccess::write, &st);
        if (!key) {
            log()->error("Failed to disable auto-start: {}", st.message);
            return false;
        }
        // A missing value, or one that cannot be deleted, is passed over.
        if (key->remove(APP_NAME)) log()->info("Windows registry auto-start disabled");
        _save_autostart_preference(false);
        return true;
    } catch (const std::exception& e) {
        log()->error("Failed to disable auto-start: {}", e.what());
        return false;
    }
}

void RegistryManager::_save_autostart_preference(bool enabled) {
    try {
        // The machine hive normally refuses ordinary users; the user hive
        // then takes the value without a word.
        if (write_preference(RegistryHive::local_machine, enabled)) return;
        const RegistryStatus st = write_preference(RegistryHive::current_user, enabled);
        if (!st) log()->error("Failed to save auto-start preference: {}", st.message);
    } catch (const std::exception& e) {
        log()->error("Failed to save auto-start preference: {}", e.what());
    }
}

void RegistryManager::migrate_old_settings() {
    try {
        std::string data;
        if (!read_run_value(data)) return;
        if (data.empty() || data.find("--startup") != std::string::npos) return;
        log()->info("Migrating old auto-start entry");
        enable_autostart();
    } catch (const std::exception&) {
        // Migration is best effort; the next start tries again.
    }
}

StartupManager::StartupManager(SettingsManager& settings_manager) : settings_manager_(settings_manager) {
    registry.migrate_old_settings();
}

void StartupManager::sync_startup_setting() {
    try {
        const bool registry_state = registry.is_autostart_enabled();
        const bool config_state = settings_manager_.get_bool("general", "autostart", false);
        const bool any_running = settings_manager_.get_bool("ftp", "last_state", false) ||
                                 settings_manager_.get_bool("ftps", "last_state", false) ||
                                 settings_manager_.get_bool("sftp", "last_state", false);
        if (registry_state == config_state) return;

        log()->info("Syncing startup setting: Registry={}, Config={}", py_bool(registry_state), py_bool(config_state));
        if (any_running) {
            // A server that ran when the session ended should come back: the
            // setting wins. Registry on with the setting off stays as it is.
            if (config_state && !registry_state) {
                log()->info("서버 실행 중이므로 레지스트리를 설정에 맞춰 업데이트");
                registry.enable_autostart();
            }
            return;
        }
        log()->info("서버 미실행 상태이므로 설정을 레지스트리에 맞춰 업데이트");
        settings_manager_.set_setting("general", "autostart", registry_state);
        settings_manager_.save_settings();
    } catch (const std::exception& e) {
        log()->error("Error syncing startup setting: {}", e.what());
    }
}

bool StartupManager::set_autostart(bool enabled) {
    const bool ok = enabled ? registry.enable_autostart() : registry.disable_autostart();
    if (ok) {
        settings_manager_.set_setting("general", "autostart", enabled);
        settings_manager_.save_settings();
    }
    return ok;
}

bool StartupManager::is_autostart_enabled() { return registry.is_autostart_enabled(); }

}  // namespace orvalis
