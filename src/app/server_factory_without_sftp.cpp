#include "server_factory.h"

namespace orvalis {

// This build has no SFTP server (no libssh).
std::unique_ptr<ServerManager> make_sftp_manager(SettingsManager&) { return nullptr; }

}  // namespace orvalis
