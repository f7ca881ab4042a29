#pragma once

// First-receipt desktop shortcut: a link to the receive folder on the user's
// desktop, placed once per installation and occasion ("scope"). Whether a
// scope has been served is remembered by a flag file under the program data
// folder (<program data>/OrvalisScanUtility/Shortcuts/<scope>.flag); while it
// exists the scope is never served again, and a call costs one file test.
// Deleting the program data folder re-arms every scope.
//
// Called from the GUI thread (server start) and from server threads (file
// received); takes no lock of its own.

#include <string>

namespace orvalis {

class SettingsManager;

// Places the shortcut for `scope` unless its flag exists. True when this call
// made a link, false when it skipped or the link could not be made. Never
// throws. Logs under "shortcuts".
bool ensure_shortcut_once(SettingsManager& settings_manager, const std::string& target_path,
                          const std::string& scope = "global");

// Writes the desktop link to `target_path`, named `link_name` or, without
// one, after the folder's last component (see _sanitize). False for an empty
// target path or when the link cannot be written.
bool create_desktop_shortcut(const std::string& target_path, const std::string& link_name = {});

// The link name for a folder name: empty -> "Scan Folder"; each of
// < > : " / \ | ? * -> "_"; blanks trimmed, trailing dots and blanks removed;
// nothing left -> "Scan Folder".
std::string _sanitize(const std::string& name);

}  // namespace orvalis
