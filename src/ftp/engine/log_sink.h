#pragma once

// Where the engine's log records go. The engine writes nothing on its own:
// the program hands it a sink through HandlerConfig::log_sink and decides
// where the lines end up (its console, a file, a test's check). Without a
// sink the engine stays silent.
//
// Threads: the server thread and the data loops write records, possibly at
// the same time, so an implementation must be safe to call from several
// threads at once. It must not call back into the server.
//
// Beside the lines the engine tells what happened to a client as a
// SessionEvent (a connection, a login, a file, a refusal), one event where
// one of its log lines says the same. The default ignores them, so a sink
// written for the lines alone keeps working.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvalis::ftp {

enum class LogLevel { debug, info, warning, error };

// The source the engine names in its records.
inline constexpr std::string_view kLogSource = "ftp_engine";

// What happened to one client, in plain fields: which of them mean anything
// depends on `kind`. Names are what the client sent, unescaped (whoever
// shows them escapes them); a password is never among them.
struct SessionEvent {
    enum class Kind {
        connected,
        logged_in,
        login_refused,
        file_received,
        upload_cut,
        path_refused,
        tls_failed,
        data_connection_timeout,
        too_many_connections,
        disconnected,
    };
    // Why a login was refused.
    enum class Refusal {
        wrong_password,
        unknown_user,
        // "anonymous" where the server has no anonymous account.
        anonymous_refused,
        // USER or PASS before the control connection was protected.
        tls_required,
        // The address is held back after too many failures; its password
        // was not checked.
        penalty_hold,
    };
    // What made a TLS handshake fail, as far as the client's hello and
    // OpenSSL's reason tell.
    enum class TlsProblem {
        unknown,
        // Only a protocol version the server no longer speaks (`offered`).
        old_protocol,
        // The hello came in SSL 2.0's record form (`offered`: its version).
        ssl2_hello,
        // No cipher suite in common.
        no_shared_cipher,
        // Plain text where a TLS hello was due.
        not_tls,
        // The client ended the handshake over the server's certificate.
        certificate_refused,
    };
    enum class Limit { per_address, total };

    Kind kind = Kind::connected;
    // The client's address and port.
    std::string peer;
    std::uint16_t peer_port = 0;
    // logged_in, login_refused: the user name the client gave (may be empty).
    std::string user;
    // login_refused.
    Refusal refusal = Refusal::wrong_password;
    // login_refused for penalty_hold: how long the address is still held back.
    std::chrono::seconds retry_after{0};
    // file_received, upload_cut: the file, relative to the user's home folder
    // with '/' between its parts; path_refused: the path as the client named it.
    std::string path;
    // file_received: the file's size; upload_cut: what had arrived.
    std::uint64_t bytes = 0;
    // file_received: from the first byte of the upload to the file under its name.
    std::chrono::milliseconds duration{0};
    // upload_cut: where what arrived is kept, relative to the home folder;
    // empty when nothing is kept.
    std::string leftover;
    // tls_failed.
    TlsProblem tls_problem = TlsProblem::unknown;
    // tls_failed: the newest protocol version the client offered ("TLS 1.0"),
    // when its hello got that far; empty otherwise.
    std::string offered;
    // data_connection_timeout: how long the server waited.
    std::chrono::seconds waited{0};
    // too_many_connections: which limit, and its value.
    Limit limit = Limit::per_address;
    unsigned maximum = 0;
};

class LogSink {
public:
    virtual ~LogSink() = default;

    // Whether records of `level` are wanted at all: the engine builds the
    // text of a record only when they are.
    virtual bool wants(LogLevel level) const {
        (void)level;
        return true;
    }
    // One record: `source` names the library that wrote it (kLogSource),
    // `message` is one line without its end. Client text in it (names,
    // arguments) has been escaped by log_safe(); passwords never appear.
    virtual void log(LogLevel level, std::string_view source, std::string_view message) = 0;
    // One event, on the thread that logged the line beside it; the same
    // rules as log() (quick, any thread, never back into the server).
    virtual void event(const SessionEvent& event) { (void)event; }
};

}  // namespace orvalis::ftp
