#pragma once

// Well-known folders and identities of the user and the running program.
// Environment variables are read at the moment of each call, so tests can
// point every folder into a temporary directory.

#include <filesystem>
#include <string>

namespace orvalis::platform {

// Full path of the running executable (symlinks resolved).
std::filesystem::path executable_path();
// Folder of the running executable.
std::filesystem::path executable_dir();

// Per-user settings folder (Windows: %LOCALAPPDATA%\OrvalisScanUtility;
// here: $XDG_CONFIG_HOME/OrvalisScanUtility, default ~/.config/...).
std::filesystem::path user_settings_dir();
// Per-user roaming application-data folder (Windows: %APPDATA%;
// here: $APPDATA, else $XDG_DATA_HOME, default ~/.local/share).
std::filesystem::path roaming_appdata_dir();
// Machine-wide program data folder (Windows: %PROGRAMDATA%;
// here: $PROGRAMDATA, else $XDG_STATE_HOME, default ~/.local/state).
std::filesystem::path program_data_dir();
// Folder of the machine-wide registry hive (see registry.h).
std::filesystem::path machine_hive_dir();
// The user's desktop folder.
std::filesystem::path desktop_dir();
// The user's home folder.
std::filesystem::path home_dir();
// The system's temporary folder.
std::filesystem::path temp_dir();

// Default receive folder (Windows: C:\scan; here: ~/scan).
std::string default_receive_folder();

// The log-on user's name, "Unknown" when none is known.
std::string user_name();

// Id of the running process.
long process_id();

}  // namespace orvalis::platform

namespace orvalis::platform {

// The folder the shipped data lie under (images, icons and the font are in
// its sub-path src/resources): <prefix>/share/OrvalisScanUtility for an
// installed program, else the executable's folder (the build tree).
std::filesystem::path resource_dir();

}  // namespace orvalis::platform
