#pragma once

// Serves one accepted client connection on the calling thread: the SSH-2
// transport on the accepted socket, password authentication, session
// channels and the "sftp" subsystem, until the client leaves.

#include "activity/event_sink.h"
#include "sftp/orvalis_ssh_server.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace orvalis::security {
class LoginPenalties;
}

namespace orvalis::sftp {

class ClientSlot;
class HostKey;

// Transport settings of every client connection.
struct TransportSettings {
    // Time for the client's SSH identification line.
    std::chrono::milliseconds banner_timeout{std::chrono::seconds(60)};
    // Time for the whole key exchange.
    std::chrono::milliseconds handshake_timeout{std::chrono::seconds(60)};
    // A keep-alive message goes out when this long passed without output.
    std::chrono::milliseconds keepalive_interval{std::chrono::seconds(30)};
    // Time from the connection until authentication must have succeeded.
    std::chrono::milliseconds login_grace_time{std::chrono::seconds(120)};
    // An authenticated connection that receives no packet for this long is
    // closed, so that a client gone quiet does not keep its place: the FTP
    // servers' idle timeout (the FTP engine's HandlerConfig::idle_timeout).
    // The server's own keep-alives do not count, the client's do.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(300)};
    // Failed password attempts after which the connection is closed.
    int max_auth_attempts = 6;
    // Diffie-Hellman group-exchange moduli; used when the file exists.
    std::filesystem::path moduli_file = "/etc/ssh/moduli";
};

struct ClientConnection {
    std::intptr_t socket = -1;  // native socket; handle_client() owns it
    std::string address;        // "address:port"
};

// Never throws; every failure is logged and ends only this connection.
// `receipts` hears of the session's completed uploads (may be empty);
// `place` is the connection's place among the server's (it ends the
// connection early when taken back before the client logged in);
// `penalties` the per-address table of failed logins (null: none);
// `events` hears what happens to the client (null: nobody).
void handle_client(ClientConnection connection, std::shared_ptr<const HostKey> host_key,
                   SettingsManager& settings_manager, const TransportSettings& settings, ShortcutHook shortcut_hook,
                   ReceiptListener receipts, ClientSlot& place, std::shared_ptr<security::LoginPenalties> penalties,
                   std::shared_ptr<activity::EventSink> events = {});

// Key exchange, cipher, MAC and host-key algorithms offered to clients:
// libssh's modern defaults first, then the older ones that embedded clients
// of scanners still need. The client's order of preference decides, so a
// modern client still gets a modern algorithm.
extern const char* const kKeyExchangeAlgorithms;
extern const char* const kCipherAlgorithms;
extern const char* const kMacAlgorithms;
extern const char* const kHostKeyAlgorithms;

}  // namespace orvalis::sftp
