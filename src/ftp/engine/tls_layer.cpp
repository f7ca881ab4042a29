// The TLS variant: a security layer that protects the control connection
// (implicit TLS or AUTH TLS) and the data connections, and TLSFTPHandler,
// which installs it.

#include "detail/connection.h"
#include "platform/socket_io.h"
#include "tls_handler.h"

#include <asio/ssl.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

using namespace asio::experimental::awaitable_operators;

namespace orvalis::ftp {

using detail::Clock;
using detail::IoResult;
using detail::tcp;
using detail::use_nothrow;

namespace detail {
namespace {

// The key exchange groups OpenSSL computes fast (X25519, and P-256 in
// constant-time assembly): tens of microseconds per exchange, where P-384
// and P-521 run generic code, P-384 half a millisecond per operation on
// each side. A system configuration may put those first.
constexpr std::uint16_t kGroupX25519 = 0x001d;
constexpr std::uint16_t kGroupP256 = 0x0017;

// What a client's hello offered, noted while OpenSSL reads it, for the
// event of a handshake that fails.
struct ClientOffer {
    bool seen = false;
    // The hello came in SSL 2.0's record form.
    bool ssl2_form = false;
    // The newest protocol version offered (TLS1_VERSION ...).
    int version = 0;
};

// The newest version a supported_versions extension lists (GREASE values,
// 0x?a?a, are not versions).
int newest_listed_version(const unsigned char* ext, std::size_t len) {
    int newest = 0;
    if (len < 1) {
        return newest;
    }
    const std::size_t end = std::min(len, std::size_t{1} + ext[0]);
    for (std::size_t i = 1; i + 1 < end; i += 2) {
        const int version = (ext[i] << 8) | ext[i + 1];
        if ((version & 0x0f0f) != 0x0a0a && version > newest) {
            newest = version;
        }
    }
    return newest;
}

void note_offer(SSL* ssl) {
    auto* offer = static_cast<ClientOffer*>(SSL_get_app_data(ssl));
    if (offer == nullptr) {
        return;
    }
    offer->seen = true;
    offer->ssl2_form = SSL_client_hello_isv2(ssl) == 1;
    offer->version = static_cast<int>(SSL_client_hello_get0_legacy_version(ssl));
    const unsigned char* ext = nullptr;
    std::size_t len = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &ext, &len) == 1) {
        offer->version = std::max(offer->version, newest_listed_version(ext, len));
    }
}

std::string version_name(int version) {
    switch (version) {
    case SSL3_VERSION:
        return "SSL 3.0";
    case TLS1_VERSION:
        return "TLS 1.0";
    case TLS1_1_VERSION:
        return "TLS 1.1";
    case TLS1_2_VERSION:
        return "TLS 1.2";
    case TLS1_3_VERSION:
        return "TLS 1.3";
    default:
        return version < SSL3_VERSION && version > 0 ? "SSL 2.0" : std::string();
    }
}

// What made a handshake fail: OpenSSL's reason for the first error of the
// failed handshake (0: none, the peer closed or the time ran out) and the
// client's hello as far as it was read.
SessionEvent::TlsProblem tls_problem(int reason, const ClientOffer& offer) {
    using Problem = SessionEvent::TlsProblem;
    switch (reason) {
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        return Problem::certificate_refused;
    default:
        break;
    }
    if (offer.ssl2_form) {
        return Problem::ssl2_hello;
    }
    switch (reason) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_WRONG_SSL_VERSION:
        return Problem::old_protocol;
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_NO_SHARED_SIGNATURE_ALGORITHMS:
    case SSL_R_NO_SUITABLE_KEY_SHARE:
        return Problem::no_shared_cipher;
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
        // Bytes that are no TLS record: no hello was read.
        return offer.seen ? Problem::unknown : Problem::not_tls;
    default:
        return Problem::unknown;
    }
}

bool supports_fast_group(SSL* ssl) {
    const unsigned char* ext = nullptr;
    std::size_t len = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_groups, &ext, &len) != 1 || len < 2) {
        return false;
    }
    const std::size_t end = std::min(len, 2 + ((std::size_t{ext[0]} << 8) | ext[1]));
    for (std::size_t i = 2; i + 1 < end; i += 2) {
        const auto group = static_cast<std::uint16_t>((ext[i] << 8) | ext[i + 1]);
        if (group == kGroupX25519 || group == kGroupP256) {
            return true;
        }
    }
    return false;
}

int client_hello_cb(SSL* ssl, int*, void*) {
    note_offer(ssl);
    // A client that can do X25519 or P-256 uses one of them, even when its
    // key share is for a slower group: TLS 1.3 then asks it for another
    // share (a HelloRetryRequest, one round trip), which costs far less than
    // the slow exchange on both sides. Clients with neither keep the list.
    if (supports_fast_group(ssl)) {
        int fast[] = {NID_X25519, NID_X9_62_prime256v1};
        SSL_set1_groups(ssl, fast, 2);
    }
    // Old devices speak only TLS 1.0 or 1.1, whose signatures OpenSSL 3
    // allows at security level 0 alone. A client that offers nothing newer
    // gets level 0 for its connection; every other client keeps the default.
    const unsigned char* ext = nullptr;
    std::size_t len = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &ext, &len) == 1) {
        return SSL_CLIENT_HELLO_SUCCESS;  // offers TLS 1.3 (and 1.2)
    }
    if (SSL_client_hello_get0_legacy_version(ssl) < TLS1_2_VERSION) {
        SSL_set_security_level(ssl, 0);
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}

// OpenSSL's socket BIO writes with write(2), which raises SIGPIPE when the
// peer has gone; this one sends without that signal, as Asio does, so a
// client that drops a download cannot end the process.
int nosignal_write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const auto r = platform::send_some(fd, data, size);
    if (r.sent) {
        *written = r.bytes;
        return 1;
    }
    if (r.retry) {
        BIO_set_retry_write(bio);
    }
    return 0;
}

long nosignal_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int nosignal_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO* new_nosignal_write_bio(int fd) {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orvalis socket writer");
        if (m != nullptr) {
            BIO_meth_set_write_ex(m, nosignal_write);
            BIO_meth_set_ctrl(m, nosignal_ctrl);
            BIO_meth_set_create(m, nosignal_create);
        }
        return m;
    }();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio != nullptr) {
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    }
    return bio;
}

// A TLS connection driven straight on its socket: OpenSSL reads and writes
// the descriptor itself, so a record is decrypted without first being copied
// through a memory BIO (as asio::ssl::stream does), and the connection can
// move to another loop between operations (its TLS state refers only to the
// descriptor). A data connection (`bulk`) reads ahead into a large buffer,
// so one recv brings in several records; a control connection reads only
// what each record needs, and gives its record buffers back between
// commands, so an idle or stalled session holds none.
class SocketTlsChannel final : public Channel {
public:
    SocketTlsChannel(tcp::socket socket, SSL_CTX* ctx, bool bulk)
        : socket_(std::move(socket)), ssl_(SSL_new(ctx)), bulk_(bulk) {
        if (ssl_ == nullptr) {
            throw std::runtime_error("SSL_new failed");
        }
        std::error_code ec;
        socket_.non_blocking(true, ec);
        const int fd = static_cast<int>(socket_.native_handle());
        BIO* wbio = new_nosignal_write_bio(fd);
        if (wbio == nullptr || SSL_set_rfd(ssl_, fd) != 1) {
            BIO_free(wbio);
            SSL_free(ssl_);
            throw std::runtime_error("cannot set up the TLS connection");
        }
        SSL_set0_wbio(ssl_, wbio);
        SSL_set_app_data(ssl_, &offer_);
        SSL_set_accept_state(ssl_);
        SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        if (bulk_) {
            SSL_set_read_ahead(ssl_, 1);
            SSL_set_default_read_buffer_len(ssl_, kReadAhead);
        } else {
            SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
        }
    }
    ~SocketTlsChannel() override { SSL_free(ssl_); }
    SocketTlsChannel(const SocketTlsChannel&) = delete;
    SocketTlsChannel& operator=(const SocketTlsChannel&) = delete;

    asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer) override {
        // Everything already decrypted or buffered is returned at once; the
        // socket is waited on only when nothing is at hand.
        for (bool waited = false;; waited = true) {
            IoResult r = read_at_hand(buffer);
            if (r.ec != asio::error::would_block) {
                if (!waited && !bulk_) {
                    // A control connection whose client keeps sending would
                    // otherwise find data at hand at every read and never let
                    // the loop serve anyone else (a plain socket's read goes
                    // through the loop each time), and everything queued
                    // behind it (other sessions, finished reply writers)
                    // would pile up meanwhile.
                    co_await asio::post(socket_.get_executor(), asio::use_awaitable);
                }
                co_return r;
            }
            if (bulk_ && !want_write_) {
                acknowledge_now(socket_);
            }
            auto [wec] = co_await socket_.async_wait(want_write_ ? tcp::socket::wait_write : tcp::socket::wait_read,
                                                     use_nothrow);
            if (wec) {
                co_return IoResult{wec, 0};
            }
        }
    }

    IoResult read_at_hand(asio::mutable_buffer buffer) override {
        auto* out = static_cast<char*>(buffer.data());
        std::size_t got = 0;
        while (got < buffer.size()) {
            std::size_t n = 0;
            ERR_clear_error();
            errno = 0;
            const int r = SSL_read_ex(ssl_, out + got, buffer.size() - got, &n);
            if (r == 1) {
                got += n;
                continue;
            }
            const int err = SSL_get_error(ssl_, r);
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                want_write_ = err == SSL_ERROR_WANT_WRITE;
                return got > 0 ? IoResult{{}, got} : IoResult{asio::error::would_block, 0};
            }
            return IoResult{error_of(err), got};
        }
        return IoResult{{}, got};
    }

    asio::awaitable<IoResult> write(asio::const_buffer buffer) override {
        const auto* in = static_cast<const char*>(buffer.data());
        std::size_t done = 0;
        for (;;) {
            int err = SSL_ERROR_NONE;
            done += write_at_hand(in + done, buffer.size() - done, err);
            if (err == SSL_ERROR_NONE) {
                co_return IoResult{{}, done};
            }
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                auto [wec] = co_await socket_.async_wait(
                    err == SSL_ERROR_WANT_READ ? tcp::socket::wait_read : tcp::socket::wait_write, use_nothrow);
                if (wec) {
                    co_return IoResult{wec, done};
                }
                continue;
            }
            co_return IoResult{error_of(err), done};
        }
    }

    asio::awaitable<void> shutdown(std::chrono::milliseconds timeout) override {
        // close_notify, and the peer's, within a bounded time.
        asio::steady_timer timer(socket_.get_executor());
        timer.expires_after(timeout);
        co_await (exchange_close_notify() || timer.async_wait(use_nothrow));
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
    }

    void close() override {
        std::error_code ignored;
        socket_.close(ignored);
    }
    // A reply that the socket takes at once goes out here, as on a plain
    // connection. When OpenSSL cannot send all of a record now it keeps the
    // rest and counts nothing as written: the caller queues the whole reply
    // and write() hands it over again, which sends what OpenSSL kept.
    std::size_t try_write(asio::const_buffer buffer) override {
        int err = SSL_ERROR_NONE;
        return write_at_hand(static_cast<const char*>(buffer.data()), buffer.size(), err);
    }
    tcp::socket& socket() override { return socket_; }
    bool secure() const override { return true; }
    // The TLS state refers to the descriptor, which stays the same.
    bool move_to(asio::io_context& io) override { return rehome(socket_, io); }

    void set_session_id_context(const std::array<unsigned char, 32>& sid) {
        SSL_set_session_id_context(ssl_, sid.data(), static_cast<unsigned>(sid.size()));
    }

    void disable_tickets() { SSL_set_num_tickets(ssl_, 0); }

    // Runs on the executor the socket belongs to at the time.
    asio::awaitable<bool> handshake(std::chrono::milliseconds timeout) {
        asio::steady_timer timer(socket_.get_executor());
        timer.expires_after(timeout);
        auto result = co_await (accept() || timer.async_wait(use_nothrow));
        co_return result.index() == 0 && std::get<0>(result);
    }

    const char* version() const { return SSL_get_version(ssl_); }

    // The handshake ended because the client closed the connection before
    // it sent a single byte: it gave the connection up (a client whose
    // command was refused closes the data connection it had opened for it),
    // which says nothing about its TLS.
    bool closed_before_hello() const {
        return ended_ && BIO_number_read(SSL_get_rbio(ssl_)) == 0;
    }

    // After a failed handshake: the event's fields of what went wrong.
    void describe_failure(SessionEvent& event) const {
        event.tls_problem = tls_problem(failure_reason_, offer_);
        if (offer_.seen) {
            event.offered = version_name(offer_.version);
        }
    }

private:
    static constexpr std::size_t kReadAhead = 128 * 1024;

    // Hands bytes to OpenSSL until all are taken or it cannot go on now;
    // returns how many it took, and in `err` why it stopped (SSL_ERROR_NONE:
    // all were taken). errno and OpenSSL's error queue still describe the
    // stop, for error_of().
    std::size_t write_at_hand(const char* in, std::size_t size, int& err) {
        std::size_t done = 0;
        err = SSL_ERROR_NONE;
        while (done < size) {
            std::size_t n = 0;
            ERR_clear_error();
            errno = 0;
            const int r = SSL_write_ex(ssl_, in + done, size - done, &n);
            if (r != 1) {
                err = SSL_get_error(ssl_, r);
                break;
            }
            done += n;
        }
        return done;
    }

    std::error_code error_of(int err) const {
        if (err == SSL_ERROR_ZERO_RETURN) {
            return asio::error::eof;  // the peer's close_notify
        }
        if (err == SSL_ERROR_SYSCALL) {
            const int e = errno;
            if (e != 0) {
                return {e, asio::error::get_system_category()};
            }
            return asio::ssl::error::stream_truncated;  // EOF without close_notify
        }
        const unsigned long code = ERR_get_error();
        if (code == 0) {
            return asio::ssl::error::stream_truncated;
        }
        return {static_cast<int>(code), asio::error::get_ssl_category()};
    }

    asio::awaitable<bool> accept() {
        for (;;) {
            ERR_clear_error();
            const int r = SSL_do_handshake(ssl_);
            if (r == 1) {
                co_return true;
            }
            const int err = SSL_get_error(ssl_, r);
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
                failure_reason_ = err == SSL_ERROR_SSL ? ERR_GET_REASON(ERR_peek_error()) : 0;
                ended_ = true;
                co_return false;
            }
            auto [wec] = co_await socket_.async_wait(
                err == SSL_ERROR_WANT_READ ? tcp::socket::wait_read : tcp::socket::wait_write, use_nothrow);
            if (wec) {
                co_return false;
            }
        }
    }

    asio::awaitable<void> exchange_close_notify() {
        bool sent = false;
        for (;;) {
            ERR_clear_error();
            const int r = SSL_shutdown(ssl_);
            if (r == 1) {
                co_return;  // both close_notify alerts exchanged
            }
            if (r == 0 && !sent) {
                sent = true;
                continue;  // ours is sent; now wait for the peer's
            }
            if (r == 0) {
                // Still not there: wait for the socket, never spin.
                auto [wec] = co_await socket_.async_wait(tcp::socket::wait_read, use_nothrow);
                if (wec) {
                    co_return;
                }
                continue;
            }
            const int err = SSL_get_error(ssl_, r);
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
                co_return;
            }
            auto [wec] = co_await socket_.async_wait(
                err == SSL_ERROR_WANT_READ ? tcp::socket::wait_read : tcp::socket::wait_write, use_nothrow);
            if (wec) {
                co_return;
            }
        }
    }

    tcp::socket socket_;
    SSL* ssl_;
    const bool bulk_;
    // What the last read that could not go on was waiting for.
    bool want_write_ = false;
    // Noted by client_hello_cb through the SSL object's app data.
    ClientOffer offer_;
    // OpenSSL's reason of a failed handshake; 0 when it gave none.
    int failure_reason_ = 0;
    // The handshake ended with an error (not by its time limit).
    bool ended_ = false;
};

// What the first bytes a client sends say about it.
enum class Opening { plain, tls, incomplete };

Opening classify_opening(const unsigned char* b, std::size_t n) {
    if (n == 0) {
        return Opening::incomplete;
    }
    if (b[0] == 0x16) {
        // A TLS record of type handshake (a ClientHello), version 3.x.
        return n < 2 || b[1] == 0x03 ? Opening::tls : Opening::plain;
    }
    if ((b[0] & 0x80) != 0) {
        // The ClientHello in SSL 2.0's record form, which old TLS 1.0 stacks
        // send so that any server understands it (RFC 5246 E.2): a two-byte
        // length with the high bit set, CLIENT-HELLO (1), then the highest
        // version the client speaks, 3.x for SSL 3.0 and TLS. OpenSSL answers
        // it with a TLS ServerHello. No text an FTP client sends starts so.
        if (n < 4) {
            return n < 3 || b[2] == 0x01 ? Opening::incomplete : Opening::plain;
        }
        const std::size_t length = (static_cast<std::size_t>(b[0] & 0x7f) << 8) | b[1];
        // The fixed part: type, version and three lengths.
        constexpr std::size_t kFixed = 9;
        return b[2] == 0x01 && b[3] == 0x03 && length >= kFixed ? Opening::tls : Opening::plain;
    }
    return Opening::plain;
}

class TlsLayer final : public SecurityLayer {
public:
    TlsLayer(asio::ssl::context& ctx, const TLSSettings& settings) : ctx_(ctx), settings_(settings) {
        RAND_bytes(sid_.data(), static_cast<int>(sid_.size()));
    }

    asio::awaitable<bool> before_greeting(Connection& c) override {
        // Implicit FTPS: the client speaks first with a ClientHello (record
        // type 0x16, version 0x03 .., or SSL 2.0's form of it). A client that
        // waits is greeted in plain.
        auto& socket = c.control_->socket();
        // The peek below must never block the server thread: a wake-up
        // without data (readiness the kernel reports before any byte is
        // there) goes back to waiting for what is left of the time.
        make_non_blocking(socket);
        const auto deadline = Clock::now() + settings_.implicit_detect_wait;
        asio::steady_timer timer(c.executor());
        std::array<unsigned char, 4> head{};
        std::size_t n = 0;
        Opening opening = Opening::incomplete;
        while (opening == Opening::incomplete) {
            if (n == 0) {
                timer.expires_at(deadline);
                auto wait_op = socket.async_wait(tcp::socket::wait_read, use_nothrow);
                auto timer_op = timer.async_wait(use_nothrow);
                auto result = co_await (std::move(wait_op) || std::move(timer_op));
                if (result.index() != 0) {
                    break;  // silent: plain greeting, AUTH TLS may follow
                }
                if (std::get<0>(std::get<0>(result))) {
                    co_return false;
                }
            } else {
                // The start of a hello whose rest is still on its way: the
                // socket is readable already, so look again a little later.
                timer.expires_at(std::min(deadline, Clock::now() + std::chrono::milliseconds(10)));
                co_await timer.async_wait(use_nothrow);
            }
            std::error_code ec;
            const std::size_t got = socket.receive(asio::buffer(head), tcp::socket::message_peek, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                continue;
            }
            if (ec || got == 0) {
                co_return false;
            }
            n = got;
            opening = classify_opening(head.data(), n);
            if (opening == Opening::incomplete && Clock::now() >= deadline) {
                break;
            }
        }
        if (opening != Opening::tls) {
            co_return true;  // silent, or a plain client that spoke first
        }
        const bool ok = co_await upgrade_control(c);
        if (ok) {
            // Implicit clients need not send PBSZ/PROT.
            pbsz_ = true;
            data_protected_ = true;
            c.log_->info("Implicit TLS ({}) with {}:{}", version_, c.remote_ip_, c.remote_port_);
        }
        co_return ok;
    }

    asio::awaitable<bool> upgrade_control(Connection& c) override {
        tcp::socket socket = std::move(c.control_->socket());
        auto channel = std::make_shared<SocketTlsChannel>(std::move(socket), ctx_.native_handle(), false);
        channel->set_session_id_context(sid_);
        c.control_ = channel;
        const auto timeout = settings_.handshake_timeout;
        // Named, not a temporary: GCC 12 may destroy a temporary with a
        // destructor inside a co_await expression twice.
        std::function<asio::awaitable<bool>()> handshake = [channel, timeout] { return channel->handshake(timeout); };
        const bool ok = co_await c.run_handshake(channel, std::move(handshake));
        if (!ok) {
            c.log_->info("TLS handshake with {}:{} failed", c.remote_ip_, c.remote_port_);
            report_failure(c, *channel);
            co_return false;
        }
        version_ = channel->version();
        control_protected_ = true;
        co_return true;
    }

    asio::awaitable<std::shared_ptr<Channel>> wrap_data(Connection& c, tcp::socket socket) override {
        if (!data_protected_) {
            co_return std::make_shared<PlainChannel>(std::move(socket));
        }
        auto channel = std::make_shared<SocketTlsChannel>(std::move(socket), ctx_.native_handle(), true);
        // Only this control connection's TLS session may be resumed here.
        channel->set_session_id_context(sid_);
        // No session tickets on data connections: an uploading client never
        // reads them, and unread data turns its close into a reset that can
        // overtake its close_notify (the upload would look truncated).
        channel->disable_tickets();
        const auto timeout = settings_.handshake_timeout;
        // Named, not a temporary: GCC 12 may destroy a temporary with a
        // destructor inside a co_await expression twice.
        std::function<asio::awaitable<bool>()> handshake = [channel, timeout] { return channel->handshake(timeout); };
        const bool ok = co_await c.run_handshake(channel, std::move(handshake));
        if (!ok) {
            c.log_->info("TLS handshake on data connection of {}:{} failed", c.remote_ip_, c.remote_port_);
            if (!channel->closed_before_hello()) report_failure(c, *channel);
            co_return nullptr;
        }
        co_return channel;
    }

    bool control_required() const override { return settings_.tls_control_required; }
    bool data_required() const override { return settings_.tls_data_required; }
    bool control_protected() const override { return control_protected_; }
    bool data_protected() const override { return data_protected_; }

    void add_features(std::vector<std::string>& lines) const override {
        lines.push_back("AUTH TLS");
        lines.push_back("PBSZ");
        lines.push_back("PROT");
    }

    void cmd_AUTH(Connection& c, const std::string& arg) override {
        std::string upper = arg;
        for (auto& ch : upper) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        if (control_protected_) {
            c.reply(503, "Already using TLS.");
            return;
        }
        if (upper != "TLS" && upper != "SSL" && upper != "TLS-C" && upper != "TLS-P") {
            c.reply(504, "Unknown AUTH type.");
            return;
        }
        c.reply(234, "AUTH " + upper + " successful.");
        c.request_control_upgrade();
    }

    void cmd_PBSZ(Connection& c, const std::string&) override {
        if (!control_protected_) {
            c.reply(503, "PBSZ not allowed on insecure control connection.");
            return;
        }
        pbsz_ = true;
        c.reply(200, "PBSZ=0 successful.");
    }

    void cmd_PROT(Connection& c, const std::string& arg) override {
        if (!control_protected_) {
            c.reply(503, "PROT not allowed on insecure control connection.");
            return;
        }
        if (!pbsz_) {
            c.reply(503, "You must issue the PBSZ command prior to PROT.");
            return;
        }
        const char level = arg.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(arg[0]))) : 0;
        if (level == 'P') {
            data_protected_ = true;
            c.reset_data_setup();
            c.reply(200, "Protection set to Private.");
        } else if (level == 'C') {
            if (settings_.tls_data_required) {
                c.reply(534, "This server requires PROT P.");
                return;
            }
            data_protected_ = false;
            c.reset_data_setup();
            c.reply(200, "Protection set to Clear.");
        } else if (level == 'S' || level == 'E') {
            c.reply(536, "PROT S and E are not supported.");
        } else {
            c.reply(504, "Unrecognized PROT type.");
        }
    }

    void cmd_CCC(Connection& c, const std::string&) override {
        c.reply(534, "The control connection stays protected.");
    }

private:
    static void report_failure(Connection& c, const SocketTlsChannel& channel) {
        auto event = c.session_event(SessionEvent::Kind::tls_failed);
        event.user = c.username_;
        channel.describe_failure(event);
        c.report(event);
    }

    asio::ssl::context& ctx_;
    const TLSSettings& settings_;
    std::array<unsigned char, 32> sid_{};
    bool control_protected_ = false;
    bool data_protected_ = false;
    bool pbsz_ = false;
    std::string version_;
};

}  // namespace

std::shared_ptr<void> make_tls_context(const TLSSettings& settings) {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* native = ctx->native_handle();
    // TLS 1.0 to 1.3; modern suites first; old versions get security level 0
    // per connection (client_hello_cb). Our order decides, except that a
    // client naming ChaCha20 first gets it: devices without AES instructions
    // (many printers' ARM cores) do that, and encrypt AES-GCM slowly.
    SSL_CTX_set_min_proto_version(native, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(native, 0);
    SSL_CTX_set_options(native, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION |
                                    SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION |
                                    SSL_OP_PRIORITIZE_CHACHA);
    SSL_CTX_set_client_hello_cb(native, client_hello_cb, nullptr);
    // OpenSSL's own order of key exchange groups, whatever the system's
    // configuration prefers (see client_hello_cb).
    SSL_CTX_set1_groups_list(native, "X25519:P-256:X448:P-521:P-384");
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_SERVER);
    static const unsigned char kDefaultSid[] = "orvalis-ftp";
    SSL_CTX_set_session_id_context(native, kDefaultSid, sizeof kDefaultSid - 1);
    try {
        ctx->use_certificate_chain_file(settings.certfile);
        ctx->use_private_key_file(settings.keyfile, asio::ssl::context::pem);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot load TLS certificate or key (" + settings.certfile + ", " +
                                 settings.keyfile + "): " + e.what());
    }
    if (SSL_CTX_check_private_key(native) != 1) {
        throw std::runtime_error("TLS private key does not match the certificate");
    }
    return ctx;
}

}  // namespace detail

TLSFTPHandler::TLSFTPHandler(Connection& c) : FTPHandler(c) {
    if (!c.config_->tls || !c.server_.tls_context) {
        throw std::logic_error("TLSFTPHandler needs a configuration with TLS settings");
    }
    auto& ctx = *std::static_pointer_cast<asio::ssl::context>(c.server_.tls_context);
    c.set_security(std::make_unique<detail::TlsLayer>(ctx, *c.config_->tls));
}

TLSFTPHandler::~TLSFTPHandler() = default;

bool TLSFTPHandler::tls_available() { return true; }

bool TLSFTPHandler::data_protected() const { return connection().security_->data_protected(); }

}  // namespace orvalis::ftp
