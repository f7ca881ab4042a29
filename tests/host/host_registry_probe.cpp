// Runs one autostart operation as a program of its own and prints the
// outcome, so tests can run it from a copied location (a path with spaces)
// or as another user.
//   host_registry_probe exe|enable|disable|is_enabled|migrate|preference-on

#include "utils/registry_manager.h"

#include <cstdio>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    using orvalis::RegistryManager;
    if (argc != 2) return 2;
    const std::string cmd = argv[1];
    if (cmd == "exe") std::cout << "exe=" << RegistryManager::get_exe_path() << "\n";
    else if (cmd == "enable") std::cout << "result=" << RegistryManager::enable_autostart() << "\n";
    else if (cmd == "disable") std::cout << "result=" << RegistryManager::disable_autostart() << "\n";
    else if (cmd == "is_enabled") std::cout << "result=" << RegistryManager::is_autostart_enabled() << "\n";
    else if (cmd == "migrate") RegistryManager::migrate_old_settings();
    else if (cmd == "preference-on") RegistryManager::_save_autostart_preference(true);
    else return 2;
    return 0;
}
