#pragma once

// The program's one settings store: a two-level tree of sections and keys
// kept in "settings.json". One instance per process, shared by every other
// object; every operation holds the store's mutex for its whole duration, so
// it may be called from any thread.

#include "log/logger.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvalis {

using SettingValue = nlohmann::ordered_json;
using SettingsTree = nlohmann::ordered_json;

class SettingsManager {
public:
    // Chooses the settings file (beside the executable when one lies there
    // and the folder is writable, else in the per-user settings folder) and
    // loads it over the defaults.
    explicit SettingsManager(const std::string& file_name = "settings.json");
    // Same, with the folder that counts as the executable's given explicitly.
    SettingsManager(const std::string& file_name, const std::filesystem::path& executable_dir);

    SettingsManager(const SettingsManager&) = delete;
    SettingsManager& operator=(const SettingsManager&) = delete;

    // The defaults table: sections ftp, ftps, sftp, general in this order.
    static SettingsTree default_settings();

    // The stored value; when the section or key is missing, logs a warning
    // and returns `fallback` (null when not given).
    SettingValue get_setting(const std::string& section, const std::string& key,
                             const SettingValue& fallback = nullptr) const;
    // Convenience readers for typed values; a value of another JSON type
    // gives the fallback.
    std::string get_string(const std::string& section, const std::string& key, const std::string& fallback = {}) const;
    bool get_bool(const std::string& section, const std::string& key, bool fallback = false) const;
    // Integer value; a string holding an integer is accepted too.
    std::optional<long long> get_int(const std::string& section, const std::string& key) const;

    // Changes one value in memory (the section is created when missing).
    void set_setting(const std::string& section, const std::string& key, const SettingValue& value);

    // Writes the whole tree; true on success.
    bool save_settings();

    const std::filesystem::path& settings_file() const { return settings_file_; }

    // A copy of the in-memory tree (for tests and diagnostics).
    SettingsTree snapshot() const;

    // The exact text that save_settings() writes (passwords protected).
    // Returns nullopt when a password cannot be protected.
    static std::optional<std::string> serialize(const SettingsTree& tree);

private:
    std::filesystem::path choose_settings_file(const std::string& file_name, const std::filesystem::path& exe_dir);
    SettingsTree load_settings();
    bool save_locked();
    void keep_unreadable_copy();
    void replace_damaged_key();

    Logger log_;
    mutable std::mutex mutex_;
    std::filesystem::path settings_file_;
    SettingsTree settings_;
    // Sections whose stored password did not decrypt because the key file
    // was damaged when the settings were loaded.
    std::vector<std::string> lost_passwords_;
};

}  // namespace orvalis
