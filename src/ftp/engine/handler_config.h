#pragma once

// Configuration shared by every session of one server run. A start builds a
// new one and hands it to the new FTPServer; it is never changed while the
// server runs, so every thread may read it without a lock.

#include "log_sink.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvalis::ftp {

class AbstractedFS;
class Authorizer;
class FTPHandler;

// Inclusive range of ports for passive data connections; {0, 0} lets the
// system pick any free port.
struct PassivePortRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
};

// Settings of the TLS variant (TLSFTPHandler).
struct TLSSettings {
    std::string certfile;  // PEM certificate (chain)
    std::string keyfile;   // PEM private key
    // USER and PASS are refused until the control connection is protected.
    bool tls_control_required = true;
    // PASV, EPSV, PORT and EPRT are refused until PBSZ 0 and PROT P.
    bool tls_data_required = true;
    // A client that sends a TLS ClientHello first gets TLS at once (implicit
    // FTPS); one that stays silent this long gets the plain greeting and may
    // use AUTH TLS (explicit FTPS).
    std::chrono::milliseconds implicit_detect_wait{300};
    std::chrono::seconds handshake_timeout{15};
};

// Slows password guessing across sessions: the engine counts only one
// session's tries, this keeps the count per client address. The engine asks
// it before a password is checked and tells it every outcome; it is called
// on the server thread.
class LoginPolicy {
public:
    virtual ~LoginPolicy() = default;
    // How long logins from `address` are still refused (their password not
    // checked); zero when the password is to be checked.
    virtual std::chrono::milliseconds refused_for(const std::string& address) = 0;
    // A wrong password from `address`; returns the length of a penalty this
    // failure starts (zero: none), which the engine logs.
    virtual std::chrono::milliseconds login_failed(const std::string& address) = 0;
    virtual void login_succeeded(const std::string& address) = 0;
};

// Builds the file system of a session at login: root is the user's home.
using FileSystemFactory = std::function<std::unique_ptr<AbstractedFS>(const std::string& root, FTPHandler& handler)>;

struct HandlerConfig {
    std::string banner = "FTP server ready.";
    std::shared_ptr<Authorizer> authorizer;
    // Empty: the plain AbstractedFS.
    FileSystemFactory filesystem_factory;

    PassivePortRange passive_ports;
    // Address for PASV replies. It is announced only to a client that reached
    // the server on that address; every other client gets the control
    // connection's own local address, which it can certainly reach.
    std::string masquerade_address;
    // False: active-mode (PORT/EPRT) connections only to the control
    // connection's peer, and passive connections accepted only from it.
    bool permit_foreign_addresses = false;
    // False: PORT/EPRT to ports below 1024 are refused.
    bool permit_privileged_ports = false;
    // Times in LIST replies in GMT (true) or local time (false). MDTM and
    // MLSD are GMT always, as RFC 3659 says.
    bool use_gmt_times = true;
    // Text of the CWD reply when not empty.
    std::string directory_message;

    // Time limits count from the start of what is awaited, not from the
    // last byte, so a client that trickles bytes cannot hold a slot: a
    // login must be complete `login_timeout` after the greeting, and a
    // command line `line_timeout` after its first byte. After login,
    // `idle_timeout` counts from the last whole command.
    std::chrono::seconds login_timeout{60};
    std::chrono::seconds line_timeout{30};
    std::chrono::seconds idle_timeout{300};
    // Replies not yet taken by a client that does not read: beyond this the
    // session stops reading its commands until they drain (or the idle
    // timeout ends it).
    std::size_t max_unsent_replies = std::size_t{64} << 10;
    std::chrono::seconds data_timeout{120};
    // How long a transfer command waits for its data connection (the
    // client's connection to the PASV/EPSV port, or ours to its PORT/EPRT
    // address) before 425, and how long a passive port stays open for a
    // transfer command. As vsftpd's accept_timeout: a client that never
    // connects (or pipelined STOR and QUIT and left) holds its place no longer.
    std::chrono::seconds accept_timeout{60};
    std::chrono::milliseconds auth_failed_delay{1000};
    int max_login_attempts = 3;
    // Per-address penalties for failed logins; empty: none.
    std::shared_ptr<LoginPolicy> login_policy;
    // Most threads that move the bytes of long file transfers and run the
    // TLS handshakes of concurrent sessions; 0: one per core, at most 8.
    // Each starts when it is first needed.
    unsigned data_threads = 0;
    // A data thread that has had no job for this long ends; the next job
    // that needs it starts it again (a thread start costs far less than one
    // TLS handshake). Half a minute keeps the threads through one burst of
    // uploads (a scanner's pages, several devices at once, a user feeding
    // the next stack) and gives an idle server back its small footprint soon
    // after.
    std::chrono::milliseconds data_thread_idle_limit{30000};
    // Size of a session's transfer buffer (one read or write at a time).
    // 128 KiB measured best here: larger writes into the page cache cost more
    // CPU per byte once several uploads run in parallel.
    std::size_t transfer_buffer_size = std::size_t{128} << 10;
    // How long an EPSV reply, or any passive reply on a TLS control
    // connection, is held back. curl 7.88 (Debian 12's; curl 8.6.0 had a
    // similar fault) reads a passive reply that arrives within microseconds
    // inside the call that sent the command and then sleeps until its 1 s
    // timeout before opening the data connection; a reply a fraction of a
    // millisecond later (about when a forking server like vsftpd answers)
    // lets it go on at once. Plain PASV, which printers and most other
    // clients use, is not held. 0 turns it off.
    std::chrono::microseconds passive_reply_hold{250};

    // Set for servers whose handler is TLSFTPHandler.
    std::optional<TLSSettings> tls;

    // Where the engine's log records go (connections, logins, files,
    // refusals); empty: nowhere.
    std::shared_ptr<LogSink> log_sink;
};

}  // namespace orvalis::ftp
