#include "server_factory.h"

#include "log/logger.h"
#include "sftp/sftp_server.h"

namespace orvalis {

std::unique_ptr<ServerManager> make_sftp_manager(SettingsManager& settings) {
    try {
        return std::make_unique<SFTPServerManager>(settings);
    } catch (const std::exception& e) {
        console_print(std::string("Failed to initialize SFTP server manager: ") + e.what());
        return nullptr;
    }
}

}  // namespace orvalis
