#pragma once

// How a connection protects its control and data channels. Plain FTP uses
// this base, which protects nothing; the TLS variant installs its own layer
// (tls_layer.cpp) from TLSFTPHandler's constructor.

#include "asio_common.h"

#include <string>
#include <vector>

namespace orvalis::ftp {
class Connection;
}

namespace orvalis::ftp::detail {

class SecurityLayer {
public:
    virtual ~SecurityLayer() = default;

    // Runs before the greeting (implicit TLS detection); false ends the connection.
    virtual asio::awaitable<bool> before_greeting(Connection& connection);
    // Runs after the 234 reply to AUTH was written; false ends the connection.
    virtual asio::awaitable<bool> upgrade_control(Connection& connection);
    // Wraps a new data connection; null when that fails.
    virtual asio::awaitable<std::shared_ptr<Channel>> wrap_data(Connection& connection, tcp::socket socket);

    virtual bool control_required() const { return false; }
    virtual bool data_required() const { return false; }
    virtual bool control_protected() const { return false; }
    virtual bool data_protected() const { return false; }

    // Extra FEAT lines.
    virtual void add_features(std::vector<std::string>& lines) const { (void)lines; }

    // RFC 2228/4217 commands; plain FTP does not know them.
    virtual void cmd_AUTH(Connection& connection, const std::string& arg);
    virtual void cmd_PBSZ(Connection& connection, const std::string& arg);
    virtual void cmd_PROT(Connection& connection, const std::string& arg);
    virtual void cmd_CCC(Connection& connection, const std::string& arg);
};

}  // namespace orvalis::ftp::detail
