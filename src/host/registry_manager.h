#pragma once

// Autostart registration. RegistryManager reads, writes and deletes the Run
// value that starts the program at log-on (with --startup) and records the
// user's choice as the AutoStart preference; StartupManager ties the Run
// value to the setting general/autostart. Windows: the registry. Here: the
// XDG autostart entry and the INI hives of platform/registry.h.
//
// All calls come from the GUI thread; no lock is taken. Logs under
// "registry_manager".

#include <string>

namespace orvalis {

class SettingsManager;

class RegistryManager {
public:
    // The Run key, always under HKEY_CURRENT_USER.
    static constexpr const char* AUTOSTART_KEY = R"(Software\Microsoft\Windows\CurrentVersion\Run)";
    // The program's own key, under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER.
    static constexpr const char* PROGRAM_KEY = R"(Software\OrvalisReceiver)";
    // Name of the value under the Run key.
    static constexpr const char* APP_NAME = "OrvalisScanUtility";

    // Full path of the running executable.
    static std::string get_exe_path();
    // True when the Run value exists and names this executable.
    static bool is_autostart_enabled();
    // Writes the Run value ("<exe>" --startup); the recognition result right
    // after the write, false when the write fails.
    static bool enable_autostart();
    // Deletes the Run value; true also when it was missing, false only when
    // the Run key cannot be opened for writing.
    static bool disable_autostart();
    // Writes AutoStart (1 or 0) under PROGRAM_KEY, machine hive first, else
    // the user hive; never fails to its caller.
    static void _save_autostart_preference(bool enabled);
    // Rewrites a Run value without --startup into the current form.
    static void migrate_old_settings();

    // The path a Run value's data names (quotes and arguments removed).
    static std::string path_from_run_data(const std::string& data);
};

class StartupManager {
public:
    // Runs migrate_old_settings at once.
    explicit StartupManager(SettingsManager& settings_manager);

    // Reconciles the Run value with general/autostart.
    void sync_startup_setting();
    // Enables or disables the Run value; on success stores `enabled` in
    // general/autostart and saves. Returns the registry operation's result.
    bool set_autostart(bool enabled);
    bool is_autostart_enabled();

    RegistryManager registry;

private:
    SettingsManager& settings_manager_;
};

}  // namespace orvalis
