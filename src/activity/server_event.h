#pragma once

// What happened at a receiving server, as the user reads it in the activity
// window: a device connected, logged in or was refused, sent a file, broke
// off an upload, failed its TLS handshake, and the server's own starts and
// stops. Each kind is a small struct of plain data; an event holds one of
// them beside the time, the server and the device's address. The servers
// report events beside their log lines (the log lines are not replaced).
//
// Text fields hold what the device sent (file and user names) unescaped;
// whoever shows them escapes them (event_text.h does). No event carries a
// password, in any form.
//
// No Qt, std types only: the FTP engine and the SFTP server build events.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace orvalis::activity {

enum class ServerType { ftp, ftps, sftp };

// The kinds in the order of EventDetail's alternatives.
enum class EventKind {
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
    server_started,
    server_stopped,
    server_start_failed,
    address_changed,
};

// Why a login was refused.
enum class LoginRefusal {
    wrong_password,
    unknown_user,
    // An anonymous login where the server admits only its account.
    anonymous_refused,
    // FTPS: USER/PASS before the connection was protected.
    tls_required,
    // The address failed too often and is held back for a while; its
    // password was not checked.
    too_many_failures,
};

// What made a TLS handshake fail, as far as the device's hello tells.
enum class TlsProblem {
    unknown,
    // It offered only an old protocol version (`TlsFailed::offered`, e.g. "TLS 1.0").
    old_protocol,
    // It spoke the SSL 2.0 form of the hello.
    ssl2_hello,
    // It offered only cipher suites the server does not accept.
    old_ciphers,
    // It sent plain text where a TLS hello was due (TLS not switched on).
    not_tls,
    // It ended the handshake over the server's certificate.
    certificate_refused,
};

// Which connection limit turned a device away.
enum class ConnectionLimit { per_address, total };

struct Connected {
    static constexpr EventKind kind = EventKind::connected;
    bool operator==(const Connected&) const = default;
};

struct LoggedIn {
    static constexpr EventKind kind = EventKind::logged_in;
    std::string user;
    // Admitted by the FTP server's anonymous mode.
    bool anonymous = false;
    bool operator==(const LoggedIn&) const = default;
};

struct LoginRefused {
    static constexpr EventKind kind = EventKind::login_refused;
    LoginRefusal reason = LoginRefusal::wrong_password;
    // The user name the device gave; may be empty.
    std::string user;
    // too_many_failures: how long the address is held back (zero: unknown).
    std::chrono::seconds retry_after{0};
    bool operator==(const LoginRefused&) const = default;
};

struct FileReceived {
    static constexpr EventKind kind = EventKind::file_received;
    // The file's name in the receive folder (with its sub-folders).
    std::string name;
    std::uint64_t bytes = 0;
    // From the first byte of the upload to the file under its name.
    std::chrono::milliseconds duration{0};
    bool operator==(const FileReceived&) const = default;
};

struct UploadCut {
    static constexpr EventKind kind = EventKind::upload_cut;
    std::string name;
    // What had arrived when the upload broke off.
    std::uint64_t bytes = 0;
    // The name under which what arrived is kept ("a.pdf.part"); empty when
    // nothing is kept.
    std::string leftover;
    bool operator==(const UploadCut&) const = default;
};

struct PathRefused {
    static constexpr EventKind kind = EventKind::path_refused;
    // The path as the device named it, outside the receive folder.
    std::string path;
    bool operator==(const PathRefused&) const = default;
};

struct TlsFailed {
    static constexpr EventKind kind = EventKind::tls_failed;
    TlsProblem problem = TlsProblem::unknown;
    // old_protocol: the newest version the device offered ("TLS 1.0").
    std::string offered;
    bool operator==(const TlsFailed&) const = default;
};

struct DataConnectionTimeout {
    static constexpr EventKind kind = EventKind::data_connection_timeout;
    // How long the server waited (zero: not given).
    std::chrono::seconds waited{0};
    bool operator==(const DataConnectionTimeout&) const = default;
};

struct TooManyConnections {
    static constexpr EventKind kind = EventKind::too_many_connections;
    ConnectionLimit limit = ConnectionLimit::per_address;
    // The limit that was reached (zero: not given).
    unsigned maximum = 0;
    bool operator==(const TooManyConnections&) const = default;
};

struct Disconnected {
    static constexpr EventKind kind = EventKind::disconnected;
    bool operator==(const Disconnected&) const = default;
};

struct ServerStarted {
    static constexpr EventKind kind = EventKind::server_started;
    int port = 0;
    bool operator==(const ServerStarted&) const = default;
};

struct ServerStopped {
    static constexpr EventKind kind = EventKind::server_stopped;
    bool operator==(const ServerStopped&) const = default;
};

struct ServerStartFailed {
    static constexpr EventKind kind = EventKind::server_start_failed;
    // Why, in a sentence for the user (Korean), or empty.
    std::string reason;
    bool operator==(const ServerStartFailed&) const = default;
};

// The PC's LAN address changed while the server ran.
struct AddressChanged {
    static constexpr EventKind kind = EventKind::address_changed;
    std::string old_address;
    std::string new_address;
    bool operator==(const AddressChanged&) const = default;
};

using EventDetail = std::variant<Connected, LoggedIn, LoginRefused, FileReceived, UploadCut, PathRefused, TlsFailed,
                                 DataConnectionTimeout, TooManyConnections, Disconnected, ServerStarted, ServerStopped,
                                 ServerStartFailed, AddressChanged>;

inline constexpr std::size_t kEventKindCount = std::variant_size_v<EventDetail>;

struct ServerEvent {
    using Clock = std::chrono::system_clock;

    Clock::time_point time;
    ServerType server = ServerType::ftp;
    // The device's IPv4 address; empty for the server's own events.
    std::string peer;
    EventDetail detail;

    EventKind kind() const { return static_cast<EventKind>(detail.index()); }
    // Something went wrong that the user may have to act on.
    bool is_problem() const;

    bool operator==(const ServerEvent&) const = default;
};

// An event that happens now.
ServerEvent make_event(ServerType server, std::string peer, EventDetail detail);

// "FTP", "FTPS", "SFTP".
const char* server_display_name(ServerType server);

}  // namespace orvalis::activity
