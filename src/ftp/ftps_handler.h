#pragma once

// One FTPS session on top of the FTP engine's TLS handler. Shared by the
// FTPS server's sources and their tests; the rest of the program sees only
// the manager (ftps_server.h).

#include "ftp/engine/tls_handler.h"
#include "ftp/ftp_handler.h"
#include "log/logger.h"

#include <atomic>
#include <memory>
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

}  // namespace orvalis
