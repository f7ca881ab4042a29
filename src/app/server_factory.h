#pragma once

// Builds the SFTP server manager, or nothing when this installation has no
// SFTP server (a build without libssh) or the manager cannot be made: the
// callers take an absent manager as a server that does not run.

#include "servers/server_manager.h"

#include <memory>

namespace orvalis {

class SettingsManager;

std::unique_ptr<ServerManager> make_sftp_manager(SettingsManager& settings);

}  // namespace orvalis
