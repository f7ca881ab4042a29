#pragma once

// Builds the SFTP server manager with the program's shortcut and address
// services, or nothing when this installation has no SFTP server.

#include <memory>

#ifdef ORVALIS_HAVE_SFTP
#include "sftp/sftp_server.h"
#endif

namespace orvalis {

class SettingsManager;
#ifndef ORVALIS_HAVE_SFTP
class SFTPServerManager {
public:
    bool start_server() { return false; }
    bool stop_server() { return false; }
    bool is_running() const { return false; }
};
#endif

std::unique_ptr<SFTPServerManager> make_sftp_manager(SettingsManager& settings);

}  // namespace orvalis
