#pragma once

// The control-connection handler: one object per client connection, created
// by the server's handler factory when the client connects and destroyed when
// the connection ends.
//
// A program specialises the protocol by deriving from FTPHandler and
// overriding hooks:
//   - event hooks (on_connect, on_login, on_file_received ...), called after
//     the event;
//   - process_command(verb, arg), called for every command line; the default
//     runs the engine's command table (login, TLS and permission gate, then
//     the command);
//   - per-command hooks ftp_STOR, ftp_RETR, ftp_CWD ...; path arguments are
//     local paths, already mapped through the session's file system and
//     confined to the home folder. An override does its own work and hands
//     back to the default by calling the base class's function.
//
// Threads: every hook runs on the server thread, inside the session. Hooks
// are plain functions; transfers started by the default STOR/RETR/LIST run
// after the hook returns. An exception thrown by a hook is logged by the
// engine and answered with 451.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvalis::ftp {

class AbstractedFS;
class Authorizer;
class Connection;
struct HandlerConfig;

class FTPHandler {
public:
    explicit FTPHandler(Connection& connection);
    virtual ~FTPHandler();
    FTPHandler(const FTPHandler&) = delete;
    FTPHandler& operator=(const FTPHandler&) = delete;

    // Start of the session, before the greeting. An exception ends the
    // connection without a greeting.
    virtual void handle() {}

    // --- event hooks ---
    virtual void on_connect() {}
    virtual void on_disconnect() {}
    virtual void on_login(const std::string& username) { (void)username; }
    virtual void on_login_failed(const std::string& username, const std::string& password) {
        (void)username;
        (void)password;
    }
    virtual void on_logout(const std::string& username) { (void)username; }
    // After a download was sent completely / broke off.
    virtual void on_file_sent(const std::string& path) { (void)path; }
    virtual void on_incomplete_file_sent(const std::string& path) { (void)path; }
    // After an upload was stored completely, closed and given its name
    // (before the 226 reply) / after an upload broke off or could not be
    // renamed; the part received stays on disk (a new upload's as
    // "<path>.part" or "<path>.part.N", unless the disk was full).
    virtual void on_file_received(const std::string& path) { (void)path; }
    virtual void on_incomplete_file_received(const std::string& path) { (void)path; }

    // Every command: `verb` in capitals, `arg` the rest of the line (decoded
    // to UTF-8 except for PASS). The default dispatches through the table.
    virtual void process_command(const std::string& verb, const std::string& arg);

    // --- per-command hooks; the defaults are the engine's commands ---
    // `mode`: "w" replace, "a" append (APPE), "r+" write from the REST offset.
    virtual void ftp_STOR(const std::string& path, const std::string& mode);
    virtual void ftp_RETR(const std::string& path);
    virtual void ftp_CWD(const std::string& path);
    virtual void ftp_LIST(const std::string& path);
    virtual void ftp_NLST(const std::string& path);
    virtual void ftp_MLSD(const std::string& path);
    virtual void ftp_PASV(const std::string& arg);
    virtual void ftp_EPSV(const std::string& arg);
    virtual void ftp_MKD(const std::string& path);
    virtual void ftp_RMD(const std::string& path);
    virtual void ftp_DELE(const std::string& path);
    virtual void ftp_RNFR(const std::string& path);
    virtual void ftp_RNTO(const std::string& path);

    // --- what the session knows ---
    const std::string& remote_ip() const;
    std::uint16_t remote_port() const;
    const std::string& local_ip() const;
    std::uint16_t local_port() const;
    // Empty until USER; the logged-in user after PASS.
    const std::string& username() const;
    bool authenticated() const;
    // The session's file system; null before login.
    AbstractedFS* fs() const;
    const HandlerConfig& config() const;
    Authorizer& authorizer() const;
    // True while the control connection is TLS-protected.
    bool control_protected() const;

    // Queues a one-line reply ("code text\r\n").
    void respond(int code, std::string_view text);
    // Ends the session once the queued replies are written.
    void close_when_done();

protected:
    Connection& connection() const { return connection_; }

private:
    Connection& connection_;
};

}  // namespace orvalis::ftp
