#pragma once

// The TLS variant of the control-connection handler (FTPS, RFC 4217).
//
// On one port it serves both forms: a client that opens with a TLS
// ClientHello gets TLS at once (implicit FTPS; data protection starts as
// Private), any other client gets the plain greeting and may upgrade with
// AUTH TLS (explicit FTPS). With the configuration's TLSSettings, USER/PASS
// wait for a protected control connection and PASV/EPSV/PORT/EPRT for
// PBSZ 0 + PROT P. Every data connection is TLS-protected.
//
// Derive from it as from FTPHandler; the configuration must carry `tls`.

#include "handler.h"

namespace orvalis::ftp {

class TLSFTPHandler : public FTPHandler {
public:
    // Throws std::logic_error when the configuration has no TLS settings.
    explicit TLSFTPHandler(Connection& connection);
    ~TLSFTPHandler() override;

    // True when this build has TLS support.
    static bool tls_available();
    // True after PROT P (or from the start with implicit TLS).
    bool data_protected() const;
};

}  // namespace orvalis::ftp
