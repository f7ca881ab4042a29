#include "sftp/ssh_client_session.h"

#include "config/settings_manager.h"
#include "platform/memory.h"
#include "platform/utf8_path.h"
#include "security/login_penalties.h"
#include "sftp/client_slots.h"
#include "sftp/host_key.h"
#include "sftp/listening_socket.h"
#include "sftp/orvalis_sftp_server.h"
#include "sftp/sftp_console_log.h"
#include "sftp/sftp_engine.h"

#include <chrono>
#include <thread>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <cctype>
#include <cstring>
#include <algorithm>
#include <exception>
#include <vector>

namespace orvalis::sftp {

const char* const kKeyExchangeAlgorithms =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1,"
    "diffie-hellman-group1-sha1";
const char* const kCipherAlgorithms =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr,"
    "aes128-cbc,aes256-cbc";
const char* const kMacAlgorithms =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,"
    "hmac-sha1-etm@openssh.com,hmac-sha1";
const char* const kHostKeyAlgorithms = "rsa-sha2-512,rsa-sha2-256,ssh-rsa";

namespace {

using Clock = std::chrono::steady_clock;

// The channel's input buffer. A read that asks libssh for more than the
// window still holds widens the window to the size asked, so the client may
// keep about this many bytes of requests in flight.
constexpr std::size_t kInputBufferSize = 4 * 1024 * 1024;
// The window is widened again once less than this is left of it; smaller
// reads in between send no window adjustment at all.
constexpr std::size_t kWindowRefill = kInputBufferSize / 2;
// Input taken in at most before the requests in it are answered.
constexpr std::size_t kInputBatch = 1024 * 1024;
// What libssh reads from the socket at most in one step.
constexpr std::size_t kLibsshReadSize = 4096;
// Replies are sent once this many bytes are waiting.
constexpr std::size_t kOutputFlushSize = 256 * 1024;
// Session channels one connection may hold open.
constexpr std::size_t kMaxChannels = 10;
// Public-key attempts (always refused) after which the connection closes.
constexpr int kMaxPublicKeyAttempts = 20;
constexpr std::chrono::milliseconds kFailedPasswordDelay{1000};
// What a connection whose place went to a newcomer is told (SSH_MSG_DISCONNECT).
constexpr const char* kDroppedForRoom = "Too many connections; closing one that has not logged in.";
// What a logged-in connection that stayed silent too long is told.
constexpr const char* kIdleTimeout = "Idle timeout.";
// Once the connection is up, how long a blocked write may wait for the
// client's window.
constexpr long kTransportTimeoutSeconds = 600;

void forward_libssh_log(int priority, const char*, const char* buffer, void*) {
    if (priority <= SSH_LOG_WARNING) get_logger(kSshLibraryLogger)->warn("{}", log_safe(buffer ? buffer : ""));
}

// Everything the libssh callbacks of one connection work on. Lives on the
// client thread's stack; only that thread touches it.
struct Connection {
    Connection(OrvalisSSHServer& s, int max_auth, ClientSlot& p, security::LoginPenalties* table)
        : server(s), max_auth_attempts(max_auth), place(p), penalties(table) {}

    OrvalisSSHServer& server;
    const int max_auth_attempts;
    ClientSlot& place;
    security::LoginPenalties* const penalties;  // null: no per-address penalties
    ssh_session session = nullptr;
    bool authenticated = false;
    int failed_passwords = 0;
    int publickey_attempts = 0;
    bool auth_exhausted = false;
    std::vector<ssh_channel> channels;
    ssh_channel sftp_channel = nullptr;
    ssh_server_callbacks_struct server_cb{};
    ssh_channel_callbacks_struct channel_cb{};
    // The packets libssh has received on the transport, the count last seen
    // and when it last changed: the idle timeout counts from there.
    ssh_counter_struct received{};
    std::uint64_t packets_seen = 0;
    Clock::time_point last_input = Clock::now();
    bool idle_timed_out = false;
};

// True (and remembered) once the authenticated client has sent no packet for
// the idle timeout.
bool idle_too_long(Connection& c, const TransportSettings& settings) {
    const auto now = Clock::now();
    if (c.received.in_packets != c.packets_seen) {
        c.packets_seen = c.received.in_packets;
        c.last_input = now;
    }
    if (c.authenticated && now - c.last_input >= settings.idle_timeout) c.idle_timed_out = true;
    return c.idle_timed_out;
}

int on_auth_password(ssh_session, const char* user, const char* password, void* userdata) {
    auto* c = static_cast<Connection*>(userdata);
    // Bounded guessing: once the attempts are used up nothing is checked any
    // more, and the connection is closed as soon as the event loop runs.
    if (c->auth_exhausted) return SSH_AUTH_DENIED;
    const std::string& address = c->place.address();
    if (c->penalties != nullptr) {
        // An address that failed too often is refused without its password
        // being checked, so guesses made during the penalty tell nothing;
        // they count against this connection's tries but not towards the
        // address's next penalty.
        if (const auto wait = c->penalties->remaining(address); wait > std::chrono::milliseconds::zero()) {
            if (++c->failed_passwords >= c->max_auth_attempts) c->auth_exhausted = true;
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait);
            sftp_logger()->debug("Login from {} refused unchecked: {} s of its address's penalty left",
                                 c->server.client_address, seconds.count());
            c->server.report(activity::LoginRefused{activity::LoginRefusal::too_many_failures, user ? user : "",
                                                    seconds});
            std::this_thread::sleep_for(kFailedPasswordDelay);
            return SSH_AUTH_DENIED;
        }
    }
    if (c->server.check_auth_password(user ? user : "", password ? password : "")) {
        // A place taken back a moment ago ends the connection instead.
        if (!c->place.log_in()) return SSH_AUTH_DENIED;
        if (c->penalties != nullptr) c->penalties->succeeded(address);
        c->authenticated = true;
        return SSH_AUTH_SUCCESS;
    }
    if (++c->failed_passwords >= c->max_auth_attempts) c->auth_exhausted = true;
    if (c->penalties != nullptr) {
        if (const auto penalty = c->penalties->failed(address); penalty > std::chrono::milliseconds::zero())
            sftp_logger()->warn("Too many failed logins from {}: its logins are refused for {} s", address,
                                std::chrono::ceil<std::chrono::seconds>(penalty).count());
    }
    // Slows password guessing down; only this client's thread waits.
    std::this_thread::sleep_for(kFailedPasswordDelay);
    return SSH_AUTH_DENIED;
}

int on_auth_none(ssh_session, const char*, void*) { return SSH_AUTH_DENIED; }

int on_auth_pubkey(ssh_session, const char* user, ssh_key_struct*, char, void* userdata) {
    auto* c = static_cast<Connection*>(userdata);
    if (c->auth_exhausted) return SSH_AUTH_DENIED;
    if (++c->publickey_attempts >= kMaxPublicKeyAttempts) c->auth_exhausted = true;
    c->server.check_auth_publickey(user ? user : "");
    return SSH_AUTH_DENIED;
}

int on_subsystem_request(ssh_session, ssh_channel channel, const char* subsystem, void* userdata) {
    auto* c = static_cast<Connection*>(userdata);
    // The "sftp" subsystem is the only service; one SFTP session at a time.
    if (subsystem != nullptr && std::strcmp(subsystem, "sftp") == 0 && c->sftp_channel == nullptr) {
        c->sftp_channel = channel;
        return SSH_OK;
    }
    return SSH_ERROR;
}

// libssh asks only about "session" channels; every other kind is refused by
// libssh itself as administratively prohibited, which is the policy's answer.
ssh_channel on_channel_open_session(ssh_session session, void* userdata) {
    auto* c = static_cast<Connection*>(userdata);
    const auto open_channels = std::count_if(c->channels.begin(), c->channels.end(), [](ssh_channel ch) {
        return !ssh_channel_is_eof(ch) && !ssh_channel_is_closed(ch);
    });
    if (!c->authenticated || static_cast<std::size_t>(open_channels) >= kMaxChannels) return nullptr;
    if (c->server.check_channel_request("session", static_cast<int>(c->channels.size())) != ChannelDecision::accept)
        return nullptr;
    ssh_channel channel = ssh_channel_new(session);
    if (channel == nullptr) return nullptr;
    ssh_set_channel_callbacks(channel, &c->channel_cb);
    c->channels.push_back(channel);
    return channel;
}

void release_channel(Connection& c, ssh_channel channel) {
    std::erase(c.channels, channel);
    ssh_channel_free(channel);
}

// Frees the channels that the client has closed (or ended), so that a long
// connection does not collect them.
void release_finished_channels(Connection& c) {
    std::vector<ssh_channel> finished;
    for (ssh_channel ch : c.channels) {
        if (ch != c.sftp_channel && (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch))) finished.push_back(ch);
    }
    for (ssh_channel ch : finished) release_channel(c, ch);
}

bool session_closed(ssh_session session) {
    return (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 || !ssh_is_connected(session);
}

bool write_all(ssh_channel channel, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        int n = ssh_channel_write(channel, data.data() + done, static_cast<std::uint32_t>(data.size() - done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Runs the SFTP engine on the channel until the client closes it or the
// connection ends.
void serve_sftp(Connection& c, ssh_channel channel, const TransportSettings& settings, Clock::time_point& last_output) {
    OrvalisSFTPServer sftp(c.server);
    SftpEngine engine(sftp);
    // Not zero-filled: memory is touched only as far as input really arrives,
    // so an idle session does not hold the whole buffer.
    const auto in = std::make_unique_for_overwrite<char[]>(kInputBufferSize);
    std::size_t have = 0;
    std::string out;
    out.reserve(kOutputFlushSize + SftpEngine::kMaxPacketLength + 64);
    const auto socket = static_cast<std::intptr_t>(ssh_get_fd(c.session));

    // What is left of the window as far as our reads tell (libssh may have
    // widened it further on its own): the window granted at the last widening
    // less everything read since.
    std::size_t window_left = 0;
    // Moves what the channel holds to the end of `in`, waiting up to
    // `timeout_ms` for the first byte; 0 when nothing came, SSH_ERROR when
    // the connection failed.
    auto read_some = [&](int timeout_ms) {
        const std::size_t space = kInputBufferSize - have;
        std::size_t ask = space;
        if (window_left >= kWindowRefill) {
            ask = std::min(space, window_left);
        } else if (space >= kWindowRefill) {
            window_left = space;  // this read widens the window to `space`
        }
        const int n = ssh_channel_read_timeout(channel, in.get() + have, static_cast<std::uint32_t>(ask), 0, timeout_ms);
        if (n > 0) {
            window_left -= std::min(window_left, static_cast<std::size_t>(n));
            have += static_cast<std::size_t>(n);
        }
        return n;
    };
    for (;;) {
        int n = read_some(1000);
        if (n == SSH_ERROR) break;
        if (n == 0) {
            if (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel) || session_closed(c.session)) break;
            if (idle_too_long(c, settings)) break;
            if (Clock::now() - last_output >= settings.keepalive_interval) {
                ssh_send_ignore(c.session, "");
                last_output = Clock::now();
            }
            continue;
        }
        // What has arrived already is taken in before anything is answered,
        // so that its replies go out in one send and its writes are stored
        // together. Only bytes that wait on the socket are read, so a client
        // that waits for its replies never waits for us. Each read takes at
        // most kLibsshReadSize bytes from the socket.
        std::size_t taken = static_cast<std::size_t>(n);
        std::size_t waiting = native_socket_bytes_waiting(socket);
        while (waiting > 0 && taken < kInputBatch && !ssh_channel_is_eof(channel)) {
            n = read_some(0);
            if (n == SSH_ERROR) break;
            const std::size_t used = std::max<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), kLibsshReadSize);
            taken += used;
            waiting = used < waiting ? waiting - used : native_socket_bytes_waiting(socket);
        }
        if (n == SSH_ERROR) break;
        std::size_t pos = 0;
        bool ok = true;
        for (;;) {
            const std::size_t used = engine.process(in.get() + pos, have - pos, out, kOutputFlushSize);
            pos += used;
            if (!out.empty()) {
                if (!write_all(channel, out)) {
                    ok = false;
                    break;
                }
                out.clear();
                last_output = Clock::now();
            }
            if (engine.failed()) {
                sftp_logger()->error("SSH Error handling SFTP client: {}", log_safe(engine.failure_reason()));
                ok = false;
                break;
            }
            if (used == 0) break;
        }
        if (!ok) break;
        if (pos > 0) {
            std::memmove(in.get(), in.get() + pos, have - pos);
            have -= pos;
        }
    }
    engine.close_all();
}

// The SSH transport on the accepted socket: a bind object carries the host
// key and the algorithms into a new session, which then owns the socket (and
// closes it in ssh_free()). Throws when the transport cannot start; the
// socket is closed then too.
ssh_session open_transport(ClientConnection& conn, const HostKey& host_key, const TransportSettings& settings) {
    const auto socket = static_cast<socket_t>(conn.socket);
    ssh_bind bind = ssh_bind_new();
    ssh_session session = ssh_new();
    if (bind == nullptr || session == nullptr) {
        if (bind) ssh_bind_free(bind);
        if (session) ssh_free(session);
        throw std::runtime_error("out of memory");
    }

    // The bind object only carries options into the session; it never
    // listens, so it neither owns nor closes our listening socket.
    bool process_config = false;  // no system-wide server configuration
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &process_config);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, host_key.duplicate_native());
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_KEY_EXCHANGE, kKeyExchangeAlgorithms);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_CIPHERS_C_S, kCipherAlgorithms);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_CIPHERS_S_C, kCipherAlgorithms);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HMAC_C_S, kMacAlgorithms);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HMAC_S_C, kMacAlgorithms);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, kHostKeyAlgorithms);
    std::error_code ec;
    if (std::filesystem::exists(settings.moduli_file, ec))
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_MODULI, settings.moduli_file.c_str());

    const int rc_accept = ssh_bind_accept_fd(bind, session, socket);
    std::string bind_error = rc_accept == SSH_OK ? std::string() : std::string(ssh_get_error(bind));
    ssh_bind_free(bind);
    if (rc_accept != SSH_OK) {
        if (ssh_get_fd(session) != socket) close_native_socket(conn.socket);
        conn.socket = -1;
        ssh_free(session);
        throw std::runtime_error("cannot start the SSH transport: " + bind_error);
    }
    // From here on the session owns the socket and closes it in ssh_free().
    conn.socket = -1;
    return session;
}

// The connection's callbacks on its session: password authentication (the
// other methods refused), session channels and the "sftp" subsystem.
void attach_callbacks(Connection& c) {
    ssh_session session = c.session;
    // Counted by libssh for every packet it reads; `c` outlives the session.
    ssh_set_counters(session, nullptr, &c.received);
    c.server_cb.userdata = &c;
    c.server_cb.auth_password_function = on_auth_password;
    c.server_cb.auth_none_function = on_auth_none;
    c.server_cb.auth_pubkey_function = on_auth_pubkey;
    c.server_cb.channel_open_request_session_function = on_channel_open_session;
    ssh_callbacks_init(&c.server_cb);
    c.channel_cb.userdata = &c;
    c.channel_cb.channel_subsystem_request_function = on_subsystem_request;
    ssh_callbacks_init(&c.channel_cb);
    ssh_set_server_callbacks(session, &c.server_cb);
    // The methods announced to the client are those the policy allows.
    ssh_set_auth_methods(session, c.server.get_allowed_auths("") == "password" ? SSH_AUTH_METHOD_PASSWORD : 0);
}

// The key exchange; it ends early when the connection's place is taken back.
// It runs in steps of one second, so that the wait for the client's
// identification line and the whole handshake each get their own limit.
// Throws when it fails or takes too long. Returns the moment it began, from
// which the login grace time counts too.
Clock::time_point exchange_keys(ssh_session session, ClientSlot& place, const TransportSettings& settings) {
    long step_seconds = 1;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &step_seconds);
    const auto started = Clock::now();
    for (;;) {
        if (place.dropped()) break;
        const int rc = ssh_handle_key_exchange(session);
        if (rc == SSH_OK) break;
        const char* banner = ssh_get_clientbanner(session);
        const bool has_banner = banner != nullptr && std::strncmp(banner, "SSH-", 4) == 0;
        if (rc == SSH_AGAIN) {
            const auto elapsed = Clock::now() - started;
            if (!has_banner && elapsed >= settings.banner_timeout)
                throw std::system_error(std::make_error_code(std::errc::timed_out),
                                        "Error reading SSH protocol banner");
            if (elapsed >= settings.handshake_timeout)
                throw std::system_error(std::make_error_code(std::errc::timed_out), "Negotiation timed out");
            continue;
        }
        std::string error = ssh_get_error(session);
        if (!has_banner) error = "Error reading SSH protocol banner" + (error.empty() ? "" : ": " + error);
        // The error text names what the client offered when no
        // algorithm matched.
        throw std::runtime_error(error.empty() ? "key exchange failed" : error);
    }
    return started;
}

// The connection's event loop after the key exchange: the login and the
// channel requests through the callbacks, each SFTP session in turn, and
// keep-alives. It ends when the client leaves, the connection stays idle too
// long, the login attempts or the login grace time run out, or its place is
// taken back before the login.
void run_session(Connection& c, ssh_event event, const TransportSettings& settings, const std::string& address,
                 Clock::time_point started) {
    ssh_session session = c.session;
    auto last_output = Clock::now();
    bool announced = false;
    for (;;) {
        if (c.sftp_channel != nullptr) {
            if (!announced) {
                console_log("SFTP 세션 시작됨");
                announced = true;
            }
            ssh_channel channel = c.sftp_channel;
            serve_sftp(c, channel, settings, last_output);
            // Freeing sends our EOF and CLOSE as far as they are still due.
            release_channel(c, channel);
            c.sftp_channel = nullptr;
            announced = false;
            if (session_closed(session) || c.idle_timed_out) break;
            continue;
        }
        release_finished_channels(c);
        if (ssh_event_dopoll(event, 1000) == SSH_ERROR && session_closed(session)) break;
        if (session_closed(session)) break;
        if (idle_too_long(c, settings)) break;
        if (c.auth_exhausted) {
            sftp_logger()->warn("인증 시도 횟수 초과: {}", address);
            break;
        }
        if (!c.authenticated && c.place.dropped()) {
            ssh_session_set_disconnect_message(session, kDroppedForRoom);
            break;
        }
        if (!c.authenticated && Clock::now() - started >= settings.login_grace_time) {
            sftp_logger()->warn("인증 제한 시간 초과: {}", address);
            break;
        }
        if (Clock::now() - last_output >= settings.keepalive_interval) {
            ssh_send_ignore(session, "");
            last_output = Clock::now();
        }
    }
}

void serve_connection(ClientConnection& conn, const HostKey& host_key, SettingsManager& settings_manager,
                      const TransportSettings& settings, ShortcutHook shortcut_hook, ReceiptListener receipts,
                      ClientSlot& place, security::LoginPenalties* penalties,
                      std::shared_ptr<activity::EventSink> events) {
    // libssh keeps its log settings per thread.
    ssh_set_log_level(SSH_LOG_WARNING);
    ssh_set_log_callback(forward_libssh_log);

    ssh_session session = open_transport(conn, host_key, settings);

    // Credentials and folder as stored at the moment the client connected.
    OrvalisSSHServer server(settings_manager.get_string("sftp", "username"),
                            settings_manager.get_string("sftp", "password"),
                            platform::utf8_path(settings_manager.get_string("sftp", "folder")), settings_manager,
                            std::move(shortcut_hook), std::move(receipts), conn.address);
    server.events = std::move(events);
    Connection c(server, settings.max_auth_attempts, place, penalties);
    c.session = session;
    attach_callbacks(c);

    ssh_event event = nullptr;
    auto cleanup = [&] {
        if (event) {
            ssh_event_remove_session(event, session);
            ssh_event_free(event);
        }
        for (ssh_channel ch : c.channels) ssh_channel_free(ch);
        c.channels.clear();
        ssh_disconnect(session);
        ssh_free(session);
    };

    try {
        console_log("SSH 서버 시작 중...");
        const auto started = exchange_keys(session, place, settings);
        if (place.dropped()) {
            // Its place went to a newcomer; the cleanup says so to the client.
            ssh_session_set_disconnect_message(session, kDroppedForRoom);
            cleanup();
            return;
        }
        long transport_timeout = kTransportTimeoutSeconds;
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &transport_timeout);

        event = ssh_event_new();
        if (event == nullptr || ssh_event_add_session(event, session) != SSH_OK)
            throw std::runtime_error("cannot create the event loop");

        run_session(c, event, settings, conn.address, started);
        if (c.idle_timed_out) {
            // As the FTP servers end a session that has gone quiet.
            sftp_logger()->warn("유휴 시간 초과: {}", conn.address);
            ssh_session_set_disconnect_message(session, kIdleTimeout);
        }
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

}  // namespace

void handle_client(ClientConnection connection, std::shared_ptr<const HostKey> host_key,
                   SettingsManager& settings_manager, const TransportSettings& settings, ShortcutHook shortcut_hook,
                   ReceiptListener receipts, ClientSlot& place, std::shared_ptr<security::LoginPenalties> penalties,
                   std::shared_ptr<activity::EventSink> events) {
    console_log("클라이언트 연결: " + connection.address);
    auto report = [&events, &connection](activity::EventDetail detail) {
        if (events)
            events->report(activity::make_event(activity::ServerType::sftp, peer_address(connection.address),
                                                std::move(detail)));
    };
    report(activity::Connected{});
    try {
        serve_connection(connection, *host_key, settings_manager, settings, std::move(shortcut_hook),
                         std::move(receipts), place, penalties.get(), events);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::timed_out) {
            const std::string what = e.what();
            if (what.find("banner") != std::string::npos) {
                sftp_logger()->error("SSH Error handling SFTP client: {}", log_safe(what));
                console_log("오류: 클라이언트가 SSH/SFTP 프로토콜을 사용하지 않음");
            } else {
                console_log("오류: 연결 시간 초과");
            }
        } else {
            sftp_logger()->error("Error handling SFTP client: {}", log_safe(e.what()));
            console_log(std::string("오류: ") + e.what());
        }
    } catch (const std::exception& e) {
        const std::string what = e.what();
        sftp_logger()->error("SSH Error handling SFTP client: {}", log_safe(what));
        std::string lower = what;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower.find("banner") != std::string::npos) console_log("오류: 클라이언트가 SSH/SFTP 프로토콜을 사용하지 않음");
    }
    if (connection.socket >= 0) close_native_socket(connection.socket);
    console_log("클라이언트 연결 종료: " + connection.address);
    report(activity::Disconnected{});
    // Everything of this connection is freed now; what the allocator keeps
    // of it goes back to the system.
    platform::release_free_memory();
}

}  // namespace orvalis::sftp
