#include "server_factory.h"

#include "log/logger.h"
#include "host/network_utils.h"
#include "host/shortcuts.h"

namespace orvalis {

std::unique_ptr<SFTPServerManager> make_sftp_manager(SettingsManager& settings) {
#ifdef ORVALIS_HAVE_SFTP
    try {
        auto manager = std::make_unique<SFTPServerManager>(settings);
        manager->shortcut_hook = [](SettingsManager& s, const std::string& folder, const std::string& scope) {
            return ensure_shortcut_once(s, folder, scope);
        };
        manager->local_ip_provider = [](bool use_cache) { return get_local_ip(use_cache); };
        return manager;
    } catch (const std::exception& e) {
        console_print(std::string("Failed to initialize SFTP server manager: ") + e.what());
        return nullptr;
    }
#else
    (void)settings;
    return nullptr;
#endif
}

}  // namespace orvalis
