#pragma once

// FTPSServerManager, which starts and stops the FTPS server: TLS on the
// control and data connections (implicit TLS and AUTH TLS on the same port),
// one named account, the self-signed certificate made on first use (its
// sessions: ftps_handler.h).

#include "ftp/ftp_manager_base.h"

#include <filesystem>
#include <string>

namespace orvalis {

class FTPSServerManager : public FtpManagerBase {
public:
    // Only computes the certificate paths; no input or output.
    explicit FTPSServerManager(SettingsManager& settings);

    using FtpManagerBase::start_server;
    bool start_server(bool auto_find_port) override;
    bool stop_server() override;

    // True when a usable certificate and key are in place (made when missing).
    bool ensure_certificate();
    // The fingerprint of `cert_file`, once there is one.
    std::string key_fingerprint() const override;

    const std::filesystem::path cert_dir;
    const std::filesystem::path cert_file;
    const std::filesystem::path key_file;

protected:
    bool listen(ftp::FTPServer& srv, int port) override;
    std::string stopped_line() const override;
};

}  // namespace orvalis
