// Runs one autostart operation as a program of its own and prints the
// outcome, so tests can run it from a copied location (a path with spaces)
// or as another user.
//   host_registry_probe exe|enable|disable|is_enabled|migrate

#include "host/registry_manager.h"

#include <iostream>

int main(int argc, char** argv) {
    using orvalis::RegistryManager;
    if (argc != 2) return 2;
    const std::string cmd = argv[1];
    // Each result is printed on a line of its own after the operation, which
    // logs lines of its own.
    if (cmd == "exe") {
        std::cout << "exe=" << RegistryManager::get_exe_path() << std::endl;
        return 0;
    }
    bool result = false;
    if (cmd == "enable") result = RegistryManager::enable_autostart();
    else if (cmd == "disable") result = RegistryManager::disable_autostart();
    else if (cmd == "is_enabled") result = RegistryManager::is_autostart_enabled();
    else if (cmd == "migrate") RegistryManager::migrate_old_settings();
    else return 2;
    std::cout << "result=" << result << std::endl;
    return 0;
}
