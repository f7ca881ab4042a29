/*
 * Joins a session's overridable hooks to the connection that does the protocol work. The handler
 * keeps no state but a reference to its Connection: process_command feeds the connection's
 * dispatch, the ftp_ defaults pass on to its default_ functions, and the accessors read its fields
 * at the moment of the call. An override that skips the base function therefore replaces the
 * engine's work for that command.
 */
#include "handler.h"

#include "authorizer.h"
#include "detail/connection.h"

namespace orvalis::ftp {

// Stores the reference and nothing more, so the connection must outlive the handler.
FTPHandler::FTPHandler(Connection& connection) : connection_(connection) {}

FTPHandler::~FTPHandler() = default;

void FTPHandler::process_command(const std::string& verb, const std::string& arg) { connection_.dispatch(verb, arg); }

void FTPHandler::ftp_STOR(const std::string& path, const std::string& mode) { connection_.default_STOR(path, mode); }
void FTPHandler::ftp_RETR(const std::string& path) { connection_.default_RETR(path); }
void FTPHandler::ftp_CWD(const std::string& path) { connection_.default_CWD(path); }
void FTPHandler::ftp_LIST(const std::string& path) { connection_.default_LIST(path); }
void FTPHandler::ftp_NLST(const std::string& path) { connection_.default_NLST(path); }
void FTPHandler::ftp_MLSD(const std::string& path) { connection_.default_MLSD(path); }
void FTPHandler::ftp_PASV(const std::string& arg) { connection_.default_PASV(arg, false); }
// PASV and EPSV share one implementation; the flag, true here, tells it which of the two was asked
// for.
void FTPHandler::ftp_EPSV(const std::string& arg) { connection_.default_PASV(arg, true); }
void FTPHandler::ftp_MKD(const std::string& path) { connection_.default_MKD(path); }
void FTPHandler::ftp_RMD(const std::string& path) { connection_.default_RMD(path); }
void FTPHandler::ftp_DELE(const std::string& path) { connection_.default_DELE(path); }
void FTPHandler::ftp_RNFR(const std::string& path) { connection_.default_RNFR(path); }
void FTPHandler::ftp_RNTO(const std::string& path) { connection_.default_RNTO(path); }

const std::string& FTPHandler::remote_ip() const { return connection_.remote_ip_; }
std::uint16_t FTPHandler::remote_port() const { return connection_.remote_port_; }
const std::string& FTPHandler::local_ip() const { return connection_.local_ip_; }
std::uint16_t FTPHandler::local_port() const { return connection_.local_port_; }
const std::string& FTPHandler::username() const { return connection_.username_; }
bool FTPHandler::authenticated() const { return connection_.authenticated_; }
// Borrowed pointer: the connection keeps ownership, so callers must not delete it.
AbstractedFS* FTPHandler::fs() const { return connection_.fs_.get(); }
const HandlerConfig& FTPHandler::config() const { return *connection_.config_; }
Authorizer& FTPHandler::authorizer() const { return *connection_.config_->authorizer; }
bool FTPHandler::control_protected() const { return connection_.security_->control_protected(); }

void FTPHandler::respond(int code, std::string_view text) { connection_.reply(code, text); }

// Only records what is to follow; nothing is closed inside this call, so the hook goes on running
// after it.
void FTPHandler::close_when_done() { connection_.after_ = Connection::After::close; }

}  // namespace orvalis::ftp
