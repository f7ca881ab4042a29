#pragma once

// The FTPS server: TLS on the control and data connections (implicit TLS and
// AUTH TLS on the same port), one named account, the self-signed certificate
// made on first use; and FTPSServerManager, which starts and stops it.

#include "ftp/engine/tls_handler.h"
#include "ftp/ftp_manager_base.h"
#include "ftp/ftp_server.h"

#include <filesystem>
#include <string>

namespace orvalis {

// One FTPS session. Unlike the FTP handler it creates no folders for
// uploads and shows no directory message.
class OrvalisFTPSHandler : public ftp::TLSFTPHandler {
public:
    explicit OrvalisFTPSHandler(ftp::Connection& connection);

    void handle() override;
    void on_connect() override;
    void on_disconnect() override;
    void on_login(const std::string& username) override;
    void on_login_failed(const std::string& username, const std::string& password) override;
    void on_file_received(const std::string& path) override;
    void process_command(const std::string& verb, const std::string& arg) override;

    // Replaced by every start on the GUI thread; read by sessions.
    static std::atomic<std::shared_ptr<const OrvalisHandlerSettings>> shared_settings;

private:
    Logger log_;
};

class FTPSServerManager : public FtpManagerBase {
public:
    // Only computes the certificate paths; no input or output.
    explicit FTPSServerManager(SettingsManager& settings);

    using FtpManagerBase::start_server;
    bool start_server(bool auto_find_port) override;
    bool stop_server() override;

    // True when a usable certificate and key are in place (made when missing).
    bool ensure_certificate();

    const std::filesystem::path cert_dir;
    const std::filesystem::path cert_file;
    const std::filesystem::path key_file;

protected:
    bool listen(ftp::FTPServer& srv, int port) override;
    std::string stopped_line() const override;
};

}  // namespace orvalis
