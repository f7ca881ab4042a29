#pragma once

// FTPServerManager, which starts and stops the plain FTP server (its
// sessions: ftp_handler.h).

#include "ftp/ftp_manager_base.h"

namespace orvalis {

class FTPServerManager : public FtpManagerBase {
public:
    explicit FTPServerManager(SettingsManager& settings);
    using FtpManagerBase::start_server;
    bool start_server(bool auto_find_port) override;

protected:
    bool listen(ftp::FTPServer& srv, int port) override;
};

}  // namespace orvalis
