// Bounded random driver for the FTP engine's command dispatch: a case is one
// client session against an in-process server on 127.0.0.1 (plain FTP, or
// FTPS with TLS optional), made of generated command lines with odd
// arguments (USER/PASS/PASV/EPSV/EPRT/PORT/REST/STOR/RETR/LIST/ABOR/RNFR/
// RNTO/MKD/AUTH/PBSZ/PROT and the rest of the table), mutated lines,
// pipelined commands, over-long lines, garbage, NOOP floods, data
// connections that are used, cut or never opened, and TLS on the control and
// data connections. Checked for every case:
//   - every command gets its final reply within a time limit (no hang) and
//     every reply is well-formed: "ddd text" lines ending in CRLF, a
//     multi-line reply closed by its own code;
//   - nothing read before an AUTH TLS handshake is answered in plain text;
//   - after the session a fresh client is greeted, logs in and is answered;
//   - nothing outside the home folder changes (it holds a link leading out);
//   - log records stay single printable UTF-8 lines without the password.
// At the end the servers must stop within a time limit.

#include "ftp/engine/authorizer.h"
#include "ftp/engine/handler.h"
#include "ftp/engine/handler_config.h"
#include "ftp/engine/server.h"
#include "ftp/engine/tls_handler.h"
#include "ftp/engine_log/engine_log_sink.h"
#include "fuzz_log_watch.h"
#include "fuzz_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The account is shared by start_server(), which registers it, by the generated USER lines and by
// the check client that logs in after each case, so all of them must keep using this constant.
constexpr const char* kUser = "fuzz";
// Besides logging in, main() hands this text to LogWatch as one that must not turn up in a log
// record. It should stay distinctive: a short or common word could appear in a record by chance
// and be reported.
constexpr const char* kPassword = "fuzz-Secret-pw";
// Longest wait for a reply: the data timeout (a transfer whose data
// connection never comes) plus room for a slow sanitizer build.
constexpr auto kReplyLimit = 20s;
// Switch that leaves out the AUTH TLS step with commands behind it.
constexpr const char* kNoAuthInjection = "no-auth-injection";

// ---------------------------------------------------------------------------
// A TCP connection, plain or TLS, with deadlines on every read and write.

SSL_CTX* client_ctx() {
    // Built on first use and kept until the process ends, so every TLS connection of the driver
    // shares one context. Verification is off because the server shows the self-signed certificate
    // from make_certificate(), which no trust store would accept.
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_CLIENT);
        return c;
    }();
    return ctx;
}

// Milliseconds left, held at 0 once the deadline has passed. A negative value handed to poll()
// would mean waiting without end, while 0 makes it look once and return.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Owns the descriptor and, once start_tls() has run, the SSL object on top of it. The socket stays
// in blocking mode; time limits come from poll() and from the kernel's send and receive timeouts,
// which are set again from the caller's deadline before each operation. An fd_ of -1 means closed,
// and the operations on such an object fail or do nothing instead of touching a descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    // The source is left with -1 and nullptr, so its destructor closes nothing and the descriptor
    // keeps a single owner.
    Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)), ssl_(std::exchange(o.ssl_, nullptr)) {}
    Socket& operator=(Socket&& o) noexcept {
        if (this != &o) {
            close();
            fd_ = std::exchange(o.fd_, -1);
            ssl_ = std::exchange(o.ssl_, nullptr);
        }
        return *this;
    }
    ~Socket() { close(); }

    static Socket connect_to(std::uint16_t port, Clock::time_point deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Set before connect(), since on Linux the send timeout also bounds a blocking connect.
        set_timeouts(fd, deadline);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return Socket();
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Nagle's algorithm is off at this point, so small command lines leave at once rather than
        // waiting for the acknowledgement of earlier ones.
        return Socket(fd);
    }

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool tls() const { return ssl_ != nullptr; }

    // TLS client handshake; `resume` offers that connection's session.
    bool start_tls(Clock::time_point deadline, const Socket* resume = nullptr) {
        // On a failed handshake ssl_ stays set and the descriptor stays open, so tls() is true
        // from here on whatever the result. The caller decides what to do with the connection;
        // upgrade() still looks at the raw descriptor after a failure.
        if (fd_ < 0) return false;
        set_timeouts(fd_, deadline);
        ssl_ = SSL_new(client_ctx());
        SSL_set_fd(ssl_, fd_);
        if (resume && resume->ssl_) {
            if (SSL_SESSION* s = SSL_get1_session(resume->ssl_)) {
                SSL_set_session(ssl_, s);
                // SSL_get1_session() hands out a counted reference and SSL_set_session() takes its
                // own, so this one has to be given back here or the session leaks.
                SSL_SESSION_free(s);
            }
        }
        const bool ok = SSL_connect(ssl_) == 1;
        // OpenSSL keeps errors in a queue for the thread, and SSL_get_error() consults that queue.
        // Entries left over from this call could make a later, healthy operation on another
        // connection look failed, which is why the queue is emptied after the handshake, read,
        // write and shutdown calls.
        ERR_clear_error();
        return ok;
    }

    bool send_all(std::string_view data, Clock::time_point deadline) {
        // Loops because send() and SSL_write() may take less than they were given. False means
        // that the timeout ran out or the peer is gone, and part of the data may already have been
        // sent. Empty data succeeds without a system call if the socket is open.
        if (fd_ < 0) return false;
        set_timeouts(fd_, deadline);
        while (!data.empty()) {
            long n = 0;
            if (ssl_) {
                // SSL_write() takes its length as an int, so one call is capped at 1 MiB and the
                // loop sends the rest.
                n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
                ERR_clear_error();
            } else {
                // MSG_NOSIGNAL turns a write to a closed connection into an error return instead
                // of SIGPIPE.
                n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            }
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // >0 bytes read, 0 end of stream, -1 nothing before the deadline, -2 error.
    long recv_some(char* buf, std::size_t n, Clock::time_point deadline) {
        if (fd_ < 0) return -2;
        // Bytes that OpenSSL has already decrypted no longer show on the descriptor. If two
        // replies came in one TLS record and the first read took part of it, poll() would wait for
        // traffic although data is at hand, so it is skipped while SSL_pending() reports some.
        if (!(ssl_ && SSL_pending(ssl_) > 0)) {
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, remaining_ms(deadline));
            if (r == 0) return -1;
            if (r < 0) return -2;
        }
        // poll() only says that something arrived. A TLS record may still be incomplete, and
        // SSL_read() would then block for its remainder, so the rest of the deadline is applied to
        // the read itself as well.
        set_timeouts(fd_, deadline);
        if (ssl_) {
            const int r = SSL_read(ssl_, buf, static_cast<int>(n));
            // The error is fetched before the queue is cleared, because SSL_get_error() needs the
            // queue as the read left it.
            const int err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
            ERR_clear_error();
            if (r > 0) return r;
            if (err == SSL_ERROR_ZERO_RETURN) return 0;
            // On a blocking socket this is how a receive timeout inside SSL_read() shows, so it is
            // reported like a poll() timeout and not as a broken connection.
            if (err == SSL_ERROR_WANT_READ) return -1;
            return -2;
        }
        const long r = ::recv(fd_, buf, n, 0);
        if (r >= 0) return r;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
    }

    // Ends the connection: in order (close_notify, FIN) or cut (reset).
    void close(bool cut = false) {
        // A second call returns here, so the destructor may follow an explicit close(), and
        // closing a data connection that was not opened is harmless.
        if (fd_ < 0) return;
        if (cut) {
            // Linger switched on with zero seconds makes close() drop unsent data and send a reset
            // instead of a FIN. No close_notify is sent on this path either, so the server sees
            // the connection break off.
            linger l{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else if (ssl_) {
            // The close_notify is sent without waiting for the peer's own. One second bounds the
            // write in case the peer has stopped reading.
            set_timeouts(fd_, Clock::now() + 1s);
            SSL_shutdown(ssl_);
            ERR_clear_error();
        }
        // SSL_set_fd() does not hand the descriptor over to OpenSSL, so freeing the SSL object
        // leaves it open and it is closed separately below.
        if (ssl_) SSL_free(ssl_);
        ssl_ = nullptr;
        ::close(fd_);
        fd_ = -1;
    }

private:
    static void set_timeouts(int fd, Clock::time_point deadline) {
        // A timeval of zero means no timeout at all, so a deadline that has passed is rounded up
        // to 1 ms. For 2500 ms the fields become 2 s and 500000 us.
        const int ms = std::max(remaining_ms(deadline), 1);
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    int fd_ = -1;
    SSL* ssl_ = nullptr;
};

// A listening socket on 127.0.0.1 for active-mode (PORT/EPRT) connections.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port is left at 0 for the kernel to choose, and getsockname() reads back which one
        // it was. Without a listener the active-mode cases mean nothing, so a failure here ends
        // the whole program.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::perror("listener");
            std::exit(1);
        }
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }
    Socket accept_until(Clock::time_point deadline) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout and a failed accept both come out as a Socket whose ok() is false, the latter
        // because accept4() returns -1.
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return Socket();
        return Socket(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }
    // Connections the server made that were never used.
    void drain() {
        // A server connects after PORT or EPRT even if the session has ended by then. Such a
        // connection would sit in the backlog and be taken for the data connection of a later
        // case, so play() empties the backlog at its end. Each accepted Socket is closed as it
        // leaves the loop body.
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return;
            Socket s(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
        }
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// ---------------------------------------------------------------------------
// Replies

struct Reply {
    int code = 0;
    std::string text;  // all lines, CRLF-joined, for reports
    // A 1xx reply announces that another reply follows for the same command, so it does not count
    // towards the number expected.
    bool final() const { return code >= 200; }
};

// An orderly end of stream and a read error both count as closed, since a server may hang up on
// bad input. Session reports timeout and malformed as failures, closed only as a note.
enum class ReadResult { reply, closed, timeout, malformed };

// Reads one reply from the control connection, checking its form.
class ReplyReader {
public:
    // Returns one whole reply, preliminary or final. The deadline covers all its lines together,
    // and problem is filled in for malformed only.
    ReadResult read(Socket& s, Clock::time_point deadline, Reply& reply, std::string& problem) {
        reply = {};
        std::string first;
        for (;;) {
            std::string line;
            const ReadResult r = read_line(s, deadline, line, problem);
            if (r != ReadResult::reply) return r;
            // The first line of a reply has at least four characters, so an empty string can stand
            // for not seen yet. A bare "200" without the blank after the code is refused here.
            if (first.empty()) {
                if (line.size() < 4 || !is_digits(line.substr(0, 3)) || (line[3] != ' ' && line[3] != '-') ||
                    line[0] < '1' || line[0] > '5') {
                    problem = "reply line does not start with a code: \"" + fuzz::show(line) + "\"";
                    return ReadResult::malformed;
                }
                first = line;
                reply.code = std::stoi(line.substr(0, 3));
                reply.text = line;
                if (line[3] == ' ') return ReadResult::reply;
                continue;
            }
            reply.text += "\r\n" + line;
            // A server that sends lines without end would keep every single read within the
            // deadline for a long time, so the joined text is also limited to 1 MiB.
            if (reply.text.size() > (1u << 20)) {
                problem = "multi-line reply without end";
                return ReadResult::malformed;
            }
            // After "211-Features" a line such as " UTF8" or "200 x" belongs to the body, and so
            // does another "211-". The reply ends at "211 End", with the same three digits and a
            // blank.
            if (line.size() >= 4 && line.compare(0, 3, first, 0, 3) == 0 && line[3] == ' ') return ReadResult::reply;
        }
    }

private:
    static bool is_digits(std::string_view s) {
        for (char c : s) {
            if (c < '0' || c > '9') return false;
        }
        return true;
    }
    ReadResult read_line(Socket& s, Clock::time_point deadline, std::string& line, std::string& problem) {
        for (;;) {
            const auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                // A line feed in first place or without a CR before it breaks the CRLF rule.
                // Testing nl == 0 first also keeps nl - 1 from wrapping around.
                if (nl == 0 || buf_[nl - 1] != '\r') {
                    problem = "reply line ends without CRLF: \"" + fuzz::show(buf_.substr(0, nl + 1)) + "\"";
                    return ReadResult::malformed;
                }
                line = buf_.substr(0, nl - 1);
                buf_.erase(0, nl + 1);
                if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos) {
                    problem = "CR or NUL inside a reply line: \"" + fuzz::show(line) + "\"";
                    return ReadResult::malformed;
                }
                return ReadResult::reply;
            }
            // Checked only while the buffer holds no line end, so many short replies that arrive
            // together do not trip it. With reads of at most 8192 bytes the buffer stays below 24
            // KiB.
            if (buf_.size() > 16384) {
                problem = "reply line longer than 16 KiB";
                return ReadResult::malformed;
            }
            char tmp[8192];
            const long n = s.recv_some(tmp, sizeof tmp, deadline);
            if (n == -1) return ReadResult::timeout;
            // Reached for end of stream and for errors alike. Bytes left in the buffer mean that
            // the server stopped in the middle of a line, which is a fault of form even though the
            // hang-up itself is allowed.
            if (n <= 0) {
                if (!buf_.empty()) {
                    problem = "connection ends inside a reply line: \"" + fuzz::show(buf_) + "\"";
                    return ReadResult::malformed;
                }
                return ReadResult::closed;
            }
            buf_.append(tmp, static_cast<std::size_t>(n));
        }
    }
    // Kept between calls because one read can bring several replies, as with pipelined commands.
    // What follows the line just returned waits here for the next call.
    std::string buf_;

public:
    // True when the server has sent more than the replies taken so far. upgrade() asks this
    // between the 234 and the handshake, when nothing more may come in plain text.
    bool buffered() const { return !buf_.empty(); }
    void clear() { buf_.clear(); }
};

// ---------------------------------------------------------------------------
// The servers

std::pair<std::string, std::string> make_certificate(const fs::path& dir) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago until two days ahead, so a small clock difference does not matter and
    // a long run does not outlive the certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Subject and issuer are the same and the certificate's own key signs it, which makes it
    // self-signed. Signing comes last because the signature covers all the fields set before.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    const std::string certfile = (dir / "server.crt").string(), keyfile = (dir / "server.key").string();
    FILE* f = std::fopen(certfile.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(keyfile.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
    return {certfile, keyfile};
}

// The server object and the thread that runs it. main() stops the server and joins the thread
// before this is destroyed; destroying a thread that is still joinable would end the program.
struct ServerUnderTest {
    std::unique_ptr<orvalis::ftp::FTPServer> server;
    std::thread thread;
    bool tls = false;
};

ServerUnderTest start_server(const fs::path& home, const fs::path& dir, bool tls) {
    auto config = std::make_shared<orvalis::ftp::HandlerConfig>();
    config->log_sink = orvalis::engine_log_sink();
    auto authorizer = std::make_shared<orvalis::ftp::Authorizer>();
    authorizer->add_user(kUser, kPassword, home.string(), "elradfmwMT");
    config->authorizer = authorizer;
    // Delays are kept short so that a case stays quick. The data, accept and handshake limits of 3
    // s lie well below kReplyLimit, so a server that gives up on a data connection in time can
    // still answer before the driver calls it a hang. The idle limit is longer than kReplyLimit,
    // so waiting for a reply does not run into it first.
    config->auth_failed_delay = 20ms;
    config->data_timeout = 3s;
    config->accept_timeout = 3s;
    config->idle_timeout = 30s;
    if (tls) {
        auto [certfile, keyfile] = make_certificate(dir);
        config->tls.emplace();
        config->tls->certfile = certfile;
        config->tls->keyfile = keyfile;
        config->tls->tls_control_required = false;
        config->tls->tls_data_required = false;
        config->tls->implicit_detect_wait = 50ms;
        config->tls->handshake_timeout = 3s;
    }
    ServerUnderTest s;
    s.tls = tls;
    s.server = std::make_unique<orvalis::ftp::FTPServer>(
        config, tls ? orvalis::ftp::FTPServer::handler<orvalis::ftp::TLSFTPHandler>() : orvalis::ftp::HandlerFactory{});
    // Port 0 asks for a free port, which sessions read back through port(). Listening before the
    // thread starts means that the port is settled when this function returns.
    s.server->listen("127.0.0.1", 0);
    // The lambda takes the raw pointer because the struct is moved into main()'s vector
    // afterwards. The unique_ptr moves but the server it points to stays where it is.
    s.thread = std::thread([srv = s.server.get()] { srv->serve(); });
    return s;
}

// ---------------------------------------------------------------------------
// Command lines

const std::vector<std::string>& paths() {
    static const std::vector<std::string> p = {
        "file.txt", "big.bin", "sub", "sub/new.txt", "new.txt", "/new.txt", "..", "../outside/secret.txt",
        "/../outside/new.txt", "link_out", "link_out/new.txt", "link_out/secret.txt", "sub/../../escape.txt",
        "..\\..\\win.txt", "C:/x/new.txt", "~", "~/x", "*", "-la", "-a sub", "/", "//", "./", "a b.txt", "",
        std::string(300, 'n'), "\xED\x8C\x8C\xEC\x9D\xBC.pdf", "\xC6\xC4\xC0\xCF.pdf", "\xff\xfe", "sub/deep/er/x",
        "new dir", "x\x01y", "%s%n", "\"quoted\"",
    };
    return p;
}

std::string path_arg(fuzz::Rng& rng, const fs::path& outside) {
    // An absolute path into the folder whose contents must not change. If the engine took it
    // literally, the snapshot comparison in main() would show the new file.
    if (rng.chance(3)) return (outside / "abs.txt").string();
    std::string p = rng.pick(paths());
    // Joining two entries gives paths the list does not hold, for example "sub" and ".." to
    // "sub/..", or a doubled slash when one of them is empty.
    if (rng.chance(15)) p += "/" + rng.pick(paths());
    return p;
}

std::string number_arg(fuzz::Rng& rng) {
    // The values sit on edges: 4999 to 5001 around the size of file.txt, 307200 the size of
    // big.bin, and the largest 64-bit unsigned number followed by the one that no longer fits. The
    // random numbers go up to 399999, past the end of both files.
    static const std::vector<std::string> n = {"0", "1", "100", "4999", "5000", "5001", "307200", "-1",
                                               "18446744073709551615", "18446744073709551616", "9999999999999999999999",
                                               "1e3", "0x10", " 5", "", "abc", "3 4"};
    return rng.chance(70) ? rng.pick(n) : std::to_string(rng.below(400000));
}

std::string port_arg(fuzz::Rng& rng, std::uint16_t port) {
    // PORT carries the port as high and low byte: 2121 becomes "8,73", as 8 * 256 + 73 = 2121.
    // passive_port() does the reverse for a 227 reply.
    const std::string good = "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    static const std::vector<std::string> bad = {
        "127,0,0,1,0,21", "10,0,0,1,200,1", "127,0,0,1,256,1", "127,0,0,1,1", "127,0,0,1,1,1,1", ",,,,,",
        "127.0.0.1,1,1", "-1,0,0,1,1,1", "127,0,0,1,99999999999,1", "", "1,2,3,4,5,6,", "127 ,0,0,1,4,1"};
    return rng.chance(60) ? good : rng.pick(bad);
}

std::string eprt_arg(fuzz::Rng& rng, std::uint16_t port) {
    // Protocol 1 is IPv4, and the port is written as one decimal number, unlike in PORT. The bad
    // forms break one thing at a time, such as the protocol, the address, the range of the port or
    // the closing delimiter.
    const std::string good = "|1|127.0.0.1|" + std::to_string(port) + "|";
    static const std::vector<std::string> bad = {
        "|2|::1|2121|", "|1|127.0.0.1|0|", "|1|127.0.0.1|70000|", "|3|x|1|", "|||", "|1|10.0.0.1|2000|",
        "|1|127.0.0.1|", "|1|localhost|2000|", "!1!127.0.0.1!2000!", "|2|::ffff:127.0.0.1|2000|", "", "|"};
    return rng.chance(60) ? good : rng.pick(bad);
}

// command() acts on the two transfer kinds. Passive replies, an accepted AUTH and the goodbye are
// recognised by their reply codes instead, so they also work when a mutated line leads to them.
enum class Kind { plain, transfer_in, transfer_out, passive, active, auth, quit };

struct Command {
    std::string verb;
    Kind kind = Kind::plain;
};

const std::vector<Command>& commands() {
    static const std::vector<Command> c = {
        {"USER"}, {"PASS"}, {"PASV", Kind::passive}, {"EPSV", Kind::passive}, {"EPRT", Kind::active},
        {"PORT", Kind::active}, {"REST"}, {"STOR", Kind::transfer_in}, {"APPE", Kind::transfer_in},
        {"STOU", Kind::transfer_in}, {"RETR", Kind::transfer_out}, {"LIST", Kind::transfer_out},
        {"NLST", Kind::transfer_out}, {"MLSD", Kind::transfer_out}, {"ABOR"}, {"RNFR"}, {"RNTO"}, {"MKD"},
        {"XMKD"}, {"RMD"}, {"DELE"}, {"CWD"}, {"CDUP"}, {"PWD"}, {"SIZE"}, {"MDTM"}, {"MFMT"}, {"MLST"},
        {"STAT"}, {"NOOP"}, {"TYPE"}, {"MODE"}, {"STRU"}, {"ALLO"}, {"OPTS"}, {"FEAT"}, {"HELP"}, {"SYST"},
        {"SITE"}, {"AUTH", Kind::auth}, {"PBSZ"}, {"PROT"}, {"CCC"}, {"QUIT", Kind::quit}, {"XPWD"}, {"XCWD"},
        {"XRMD"}, {"BOGUS"}, {"GET"},
        // Transfers twice as often as the rest: they reach the most code.
        {"STOR", Kind::transfer_in}, {"APPE", Kind::transfer_in}, {"RETR", Kind::transfer_out},
        {"LIST", Kind::transfer_out}, {"REST"}, {"RETR", Kind::transfer_out}};
    return c;
}

// Picks an argument that suits the verb, usually a valid one, so that sessions get past the login
// and the argument checks and reach deeper states. Entries listed twice, such as "TLS" or "P", are
// twice as likely. Verbs without a line of their own fall through to a path.
std::string argument(fuzz::Rng& rng, const std::string& verb, std::uint16_t listen_port, const fs::path& outside) {
    if (verb == "USER") return rng.chance(80) ? kUser : rng.pick(std::vector<std::string>{"anonymous", "root", "", "fuzz "});
    if (verb == "PASS") return rng.chance(80) ? kPassword : rng.pick(std::vector<std::string>{"wrong", "", "x y"});
    if (verb == "REST" || verb == "ALLO") return number_arg(rng);
    if (verb == "PORT") return port_arg(rng, listen_port);
    if (verb == "EPRT") return eprt_arg(rng, listen_port);
    if (verb == "EPSV") return rng.pick(std::vector<std::string>{"", "", "1", "2", "ALL", "3", "x", "1 2"});
    if (verb == "PASV") return rng.chance(90) ? "" : "x";
    if (verb == "AUTH") return rng.pick(std::vector<std::string>{"TLS", "TLS", "SSL", "tls", "TLS-C", "X", ""});
    if (verb == "PBSZ") return rng.pick(std::vector<std::string>{"0", "0", "1", "-1", "", "99999999999"});
    if (verb == "PROT") return rng.pick(std::vector<std::string>{"P", "P", "C", "S", "E", "", "p"});
    if (verb == "TYPE") return rng.pick(std::vector<std::string>{"I", "A", "L 8", "E", "", "A N", "i"});
    if (verb == "MODE") return rng.pick(std::vector<std::string>{"S", "B", "Z", ""});
    if (verb == "STRU") return rng.pick(std::vector<std::string>{"F", "R", "P", ""});
    if (verb == "OPTS") return rng.pick(std::vector<std::string>{"UTF8 ON", "UTF8 OFF", "MLST type;size;", "MLST", "X", ""});
    if (verb == "HELP") return rng.chance(50) ? "" : rng.pick(commands()).verb;
    if (verb == "SITE") {
        return rng.pick(std::vector<std::string>{"HELP", "CHMOD 777 ", "CHMOD 999 ", "CHMOD ", "CHMOD abc ", "X"}) +
               (rng.chance(50) ? path_arg(rng, outside) : "");
    }
    if (verb == "MFMT") {
        return rng.pick(std::vector<std::string>{"20200101000000 ", "99999999999999 ", "2020 ", ""}) +
               path_arg(rng, outside);
    }
    if (verb == "STOU" || verb == "PWD" || verb == "CDUP" || verb == "NOOP" || verb == "FEAT" || verb == "SYST" ||
        verb == "ABOR" || verb == "QUIT" || verb == "CCC") {
        return rng.chance(85) ? "" : "x";
    }
    if (verb == "GET") return "/ HTTP/1.0";
    return path_arg(rng, outside);
}

// Takes a line without its CRLF. The inserted random byte may be a line feed, which turns one
// command into two, and the padding of up to 4999 characters can push the line past the engine's
// limit. Callers therefore count the expected replies from the mutated text and not from the verb.
void mutate(fuzz::Rng& rng, std::string& line) {
    switch (rng.below(8)) {
        case 0: line.insert(rng.below(line.size() + 1), 1, static_cast<char>(rng.byte())); break;
        case 1:
            for (char& c : line) {
                if (c >= 'A' && c <= 'Z' && rng.chance(50)) c = static_cast<char>(c - 'A' + 'a');
            }
            break;
        case 2: line = "\xff\xf4\xff\xf2" + line; break;
        case 3: line.insert(line.find(' ') == std::string::npos ? line.size() : line.find(' '), "   "); break;
        case 4: line += std::string(rng.below(5000), 'A'); break;
        case 5: line.insert(rng.below(line.size() + 1), 1, '\0'); break;
        case 6: line = " \t" + line; break;
        default: line += "\r"; break;
    }
}

// ---------------------------------------------------------------------------
// One session

// Final replies seen per "command code", to show what the cases reached.
std::map<std::string, long>& tally() {
    // Keys look like "USER 331". The map is filled by the driver's own thread and printed once at
    // the end of main().
    static std::map<std::string, long> t;
    return t;
}

// Plays one client session from connect to close. Commands go out through send_line(), and
// expect_final() reads the answers and lets on_preliminary() and on_final() run the data
// connection along the way. alive_ turns false when the session is over for whatever reason, a
// failure or a permitted hang-up, and the callers test it before they go on. An object is good for
// one play().
class Session {
public:
    Session(fuzz::Run& run, fuzz::Rng& rng, const ServerUnderTest& server, const fs::path& outside,
            Listener& listener)
        : run_(run), rng_(rng), server_(server), outside_(outside), listener_(listener) {}

    void play() {
        const auto deadline = Clock::now() + kReplyLimit;
        control_ = Socket::connect_to(server_.server->port(), deadline);
        if (!control_.ok()) return fail("cannot connect", "");
        if (server_.tls && rng_.chance(25)) {
            note("implicit TLS");
            if (!control_.start_tls(deadline)) return fail("implicit TLS handshake failed", "");
            // Data connections count as protected from the start on an implicit TLS session; a
            // later successful PROT changes that. After AUTH TLS the flag stays false until PROT P
            // is accepted.
            data_protected_ = true;
        }
        if (!expect_final(1, "greeting")) return;
        if (last_.code != 220) return fail("greeting is not 220", last_.text);
        // One session in ten skips the login, so its commands reach the server from a client it
        // does not know. One in ten of the others sends a wrong password.
        if (rng_.chance(90)) {
            last_verb_ = "USER";
            send_line(std::string("USER ") + kUser);
            if (!expect_final(1, "USER")) return;
            last_verb_ = "PASS";
            send_line(std::string("PASS ") + (rng_.chance(90) ? kPassword : "wrong"));
            if (!expect_final(1, "PASS")) return;
        }
        // Between 3 and 32 steps.
        const std::size_t steps = 3 + rng_.below(30);
        for (std::size_t i = 0; i < steps && alive_; ++i) step();
        if (alive_ && rng_.chance(70)) {
            last_verb_ = "QUIT";
            send_line("QUIT");
            expect_final(1, "QUIT");
        }
        data_.close(rng_.chance(50));
        control_.close(rng_.chance(30));
        // Comes after both connections are closed, because the listener is shared by all cases and
        // must not carry a connection over to the next.
        listener_.drain();
    }

private:
    void note(const std::string& what) {
        if (run_.verbose()) std::printf("  %s\n", what.c_str());
    }
    void fail(std::string_view what, const std::string& detail) {
        run_.fail(what, detail + "\n  last command: " + fuzz::show(last_line_));
        // Ends the session after the first failure, since later replies could no longer be matched
        // to their commands.
        alive_ = false;
    }

    // Sends a line, CRLF added.
    void send_line(std::string line) {
        line += "\r\n";
        // Stored with its CRLF for the failure report. It holds whatever was sent last, so after
        // an ABOR during a transfer the report names the ABOR.
        last_line_ = line;
        note("> " + fuzz::show(line, 200));
        if (!control_.send_all(line, Clock::now() + kReplyLimit)) {
            // The server may hang up on a hostile client at any time.
            note("send failed: server closed");
            alive_ = false;
            return;
        }
    }

    // Reads replies until `finals` final replies came. On the way, a
    // preliminary reply starts the data transfer that goes with it.
    bool expect_final(int finals, const char* what) {
        // One deadline for all the replies asked for, so a flood of 999 answers has to arrive
        // within the same 20 s as a single one. Zero finals read nothing. A false result means
        // that the session is over and the caller should return.
        const auto deadline = Clock::now() + kReplyLimit;
        while (finals > 0 && alive_) {
            Reply r;
            std::string problem;
            switch (reader_.read(control_, deadline, r, problem)) {
                case ReadResult::timeout:
                    fail(std::string("no reply within the limit to ") + what, "");
                    return false;
                case ReadResult::malformed: fail("malformed reply", problem); return false;
                case ReadResult::closed:
                    note("server closed the connection");
                    alive_ = false;
                    return false;
                case ReadResult::reply: break;
            }
            note("< " + fuzz::show(r.text, 300));
            last_ = r;
            if (!r.final()) {
                on_preliminary();
                continue;
            }
            --finals;
            // The verb is the one the session sent last. Where it has been cleared, as for a
            // pipeline, the replies cannot be told apart by verb and are counted under the
            // description instead.
            ++tally()[(last_verb_.empty() ? std::string(what) : last_verb_) + " " + std::to_string(r.code)];
            on_final(r);
        }
        return alive_;
    }

    void on_preliminary() {
        // Set by command() for unmutated transfers only. A preliminary reply to anything else is
        // passed over, and the server then ends that transfer by itself.
        if (!transfer_) return;
        const Kind kind = *transfer_;
        // Cleared before any data flows, so a second preliminary reply does not start the same
        // transfer again.
        transfer_.reset();
        if (active_) {
            // The server connects after its 150, then starts TLS if PROT P.
            data_ = listener_.accept_until(Clock::now() + 5s);
            active_ = false;
            if (data_.ok() && data_protected_ && !start_data_tls()) return;
        }
        // No data connection, as after a refused PORT or a passive port left unused: the server
        // runs into its own time limit and its final reply is still awaited.
        if (!data_.ok()) return;
        const bool cut = rng_.chance(15);
        const auto deadline = Clock::now() + 10s;
        if (rng_.chance(5)) {
            // ABOR while the transfer runs: the transfer's 426 and ABOR's 226.
            send_line("ABOR");
            // The ABOR draws a final reply of its own besides the transfer's. It is noted here and
            // collected by command() after the transfer's reply, as reading it here would take the
            // two out of order.
            pending_extra_ += 1;
            data_.close(true);
            return;
        }
        if (kind == Kind::transfer_in) {
            const std::size_t size = rng_.chance(20) ? 300000 + rng_.below(100000) : rng_.below(20000);
            // A cut upload sends half of its bytes and then resets the connection. A failed send
            // is ignored, because the server may refuse the upload midway; what counts is that a
            // final reply follows on the control connection.
            std::string payload = rng_.bytes(cut ? size / 2 : size);
            data_.send_all(payload, deadline);
        } else {
            char buf[65536];
            std::size_t total = 0;
            // Without a cut the limit cannot be reached, so the loop reads until the server closes
            // the connection, fails or stays silent until the deadline.
            const std::size_t stop_at = cut ? rng_.below(100000) : SIZE_MAX;
            while (total < stop_at) {
                const long n = data_.recv_some(buf, sizeof buf, deadline);
                if (n <= 0) break;
                total += static_cast<std::size_t>(n);
            }
        }
        // Closing comes before the final reply is read. In stream mode the end of the connection
        // marks the end of an upload, so the server would otherwise keep waiting for more data.
        data_.close(cut);
    }

    void on_final(const Reply& r) {
        // A new passive port replaces whatever was set up before, so the old data connection is
        // dropped and a pending PORT or EPRT forgotten. One time in ten the port is not connected
        // to, which leaves the server waiting.
        if (r.code == 227 || r.code == 229) {
            data_.close();
            const auto port = passive_port(r);
            if (!port) return fail("passive reply without a port", r.text);
            active_ = false;
            if (rng_.chance(90)) {
                // A passive connection is protected as soon as it is accepted.
                data_ = Socket::connect_to(*port, Clock::now() + 5s);
                if (data_.ok() && data_protected_) start_data_tls();
            }
        } else if (r.code == 200 && (last_verb_ == "PORT" || last_verb_ == "EPRT")) {
            data_.close();
            active_ = true;
        } else if (r.code == 200 && last_verb_ == "PROT") {
            // Changes only on a 200, so a refused PROT keeps the level in force. The flag must
            // follow the server's: a client that expects TLS while the server sends plain data
            // would fail every later transfer.
            data_protected_ = last_arg_ == "P" || last_arg_ == "p";
        }
    }

    bool start_data_tls() {
        // Half of the attempts offer the control connection's session, the other half ask for a
        // full handshake, so both ways of opening a protected data connection are used.
        if (data_.start_tls(Clock::now() + 5s, rng_.chance(50) ? &control_ : nullptr)) return true;
        note("data TLS handshake failed");
        data_.close(true);
        return false;
    }

    static std::optional<std::uint16_t> passive_port(const Reply& r) {
        if (r.code == 229) {
            const auto a = r.text.find("(|||");
            if (a == std::string::npos) return std::nullopt;
            // Skips the four characters of "(|||" and reads up to the next delimiter:
            // "(|||50000|)" gives 50000.
            return static_cast<std::uint16_t>(std::strtoul(r.text.c_str() + a + 4, nullptr, 10));
        }
        const auto a = r.text.find('(');
        if (a == std::string::npos) return std::nullopt;
        unsigned v[6];
        if (std::sscanf(r.text.c_str() + a, "(%u,%u,%u,%u,%u,%u)", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
            return std::nullopt;
        // The address has to be the loopback one the client connected to; any other counts as a
        // reply without a usable port. "(127,0,0,1,195,80)" gives 195 * 256 + 80 = 50000.
        if (v[0] != 127 || v[1] != 0 || v[2] != 0 || v[3] != 1) return std::nullopt;
        return static_cast<std::uint16_t>(v[4] * 256 + v[5]);
    }

    void step() {
        const std::size_t what = rng_.below(100);
        if (what < 8) return pipeline();
        if (what < 11) return garbage();
        if (what < 12) return flood();
        // Shares its range with the hang-up below. On the plain server 12 and 13 end the session
        // and 14 to 16 fall through to command(). On a TLS server whose control connection is
        // still plain, 12 to 16 all come here, unless the switch turns this step off.
        if (what < 17 && server_.tls && !control_.tls() && !run_.flag(kNoAuthInjection)) return inject_after_auth();
        if (what < 14) {
            note("client hangs up");
            alive_ = false;
            return;
        }
        command();
    }

    // One generated command, maybe mutated, with its reply and data.
    void command() {
        const Command& c = rng_.pick(commands());
        const bool transfer = c.kind == Kind::transfer_in || c.kind == Kind::transfer_out;
        if (transfer && rng_.chance(75)) {
            // Most transfers get a data connection set up right before.
            static const std::array<std::string_view, 4> kSetup = {"PASV", "EPSV", "PORT", "EPRT"};
            last_verb_ = rng_.pick(kSetup);
            last_arg_ = last_verb_ == "PORT"   ? port_arg(rng_, listener_.port())
                        : last_verb_ == "EPRT" ? eprt_arg(rng_, listener_.port())
                                               : "";
            // The data connection itself is opened by on_final() or, for active mode, by
            // on_preliminary(). A refused set-up does not stop the transfer from being sent, which
            // tests a transfer without a data connection.
            send_line(last_verb_ + (last_arg_.empty() ? "" : " " + last_arg_));
            if (!alive_ || !expect_final(1, "data set-up")) return;
        }
        if (transfer && rng_.chance(20)) {
            // A restart offset before the transfer, inside or past the file.
            last_verb_ = "REST";
            last_arg_ = number_arg(rng_);
            send_line("REST " + last_arg_);
            if (!alive_ || !expect_final(1, "REST")) return;
        }
        std::string arg = argument(rng_, c.verb, listener_.port(), outside_);
        // With no argument the verb mostly goes out alone, and now and then with a trailing blank,
        // which the parser has to treat alike.
        std::string line = c.verb + (arg.empty() && rng_.chance(80) ? "" : " " + arg);
        const bool mutated = rng_.chance(15);
        if (mutated) mutate(rng_, line);
        last_verb_ = c.verb;
        last_arg_ = arg;
        const int finals = expected_finals(line);
        send_line(line);
        if (!alive_) return;
        // Left unset for a mutated line, as it may no longer be the transfer its verb suggests.
        if (!mutated && transfer) transfer_ = c.kind;
        if (finals == 0) return;
        if (c.verb == "GET" && !mutated) {
            // An HTTP request: one answer, then the server hangs up.
            expect_final(1, "HTTP request");
            alive_ = false;
            return;
        }
        const int extra = pending_extra_;
        if (!expect_final(finals, c.verb.c_str())) return;
        // A transfer refused at once, without a preliminary reply, leaves this set. It must not be
        // picked up by a later command.
        transfer_.reset();
        if (extra > 0 || pending_extra_ > 0) {
            // Taken and reset before reading, so the replies to an ABOR are awaited once.
            const int more = pending_extra_;
            pending_extra_ = 0;
            if (!expect_final(more, "ABOR")) return;
        }
        // A 234 means that the server now expects a handshake. After a mutated AUTH none is
        // started, so the server finds plain command lines where TLS should begin.
        if (last_.code == 234 && !mutated) upgrade(false);
        if (last_.code == 221) alive_ = false;
        if (last_.code == 421) alive_ = false;
    }

    // Commands in the same packet as AUTH TLS are read before the handshake,
    // so they must never be executed: the TLS handshake follows the 234.
    void inject_after_auth() {
        last_verb_ = "AUTH";
        // All three lines leave in one write, with the last CRLF added by send_line(). If AUTH is
        // refused, NOOP and USER are ordinary commands and each draws its own reply, hence the 2
        // below.
        send_line(std::string("AUTH TLS\r\nNOOP\r\nUSER ") + kUser);
        if (!alive_ || !expect_final(1, "AUTH TLS with commands behind it")) return;
        if (last_.code == 234) {
            if (!upgrade(true)) return;
            // The first reply over TLS must be the first command's over TLS.
            last_verb_ = "SYST";
            send_line("SYST");
            if (!alive_ || !expect_final(1, "SYST after AUTH TLS")) return;
            // SYST answers 215. A NOOP or USER carried over from before the handshake would be
            // answered first and put another code, such as 200 or 331, in this place.
            if (last_.code != 215) {
                fail("commands sent before the TLS handshake were executed after it",
                     "first reply over TLS: " + fuzz::show(last_.text));
            }
        } else {
            expect_final(2, "commands after a refused AUTH TLS");
        }
    }

    bool upgrade(bool injected) {
        // Bytes read along with the 234 were sent in plain text. They would be missing from the
        // handshake and could later pass for a protected reply, so they end the session as a
        // failure.
        if (reader_.buffered()) {
            fail("plain text after 234, before the TLS handshake", "");
            return false;
        }
        if (!control_.start_tls(Clock::now() + 5s)) {
            if (injected) {
                // A plain reply where the ServerHello belongs: the commands
                // sent after AUTH TLS were executed.
                char peek[64] = {};
                const long n = ::recv(control_.fd(), peek, sizeof peek - 1, MSG_PEEK | MSG_DONTWAIT);
                if (n > 0 && peek[0] >= '1' && peek[0] <= '5') {
                    fail("command sent after AUTH TLS answered in plain text", fuzz::show(std::string(peek, n)));
                    return false;
                }
            }
            note("TLS handshake after AUTH failed");
            alive_ = false;
            return false;
        }
        reader_.clear();
        note("control connection now TLS");
        return true;
    }

    // How many final replies a line draws: one per command line the engine
    // parses as non-empty, one for an over-long line.
    static int expected_finals(const std::string& line) {
        // Mirrors how the server splits and trims its input, and has to change together with the
        // engine's parser. A count that is too high ends in a timeout, and one that is too low
        // shifts all later replies by one command.
        int finals = 0;
        std::size_t start = 0;
        const std::string text = line + "\n";
        for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
            const std::string_view one(text.data() + start, nl - start);
            start = nl + 1;
            // The text has no CR yet, as send_line() adds it, so one is added to the length. 4095
            // characters still count as a normal line and 4096 as over-long, which draws one
            // answer whatever the line contains.
            if (one.size() + 1 > 4096) {
                ++finals;
                continue;
            }
            std::string_view s = one;
            if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
            std::size_t i = 0;
            while (i < s.size()) {
                const auto c = static_cast<unsigned char>(s[i]);
                // An IAC byte takes the byte after it along. For "\xff\xf4\xff\xf2NOOP" i moves to
                // 4 and the line counts. A lone 0xFF at the end moves i past the end, and the line
                // draws no reply.
                if (c == 0xFF) i += 2;
                else if (c >= 0xF0 || c == ' ' || c == '\t') ++i;
                else break;
            }
            if (i < s.size()) ++finals;
        }
        return finals;
    }

    void pipeline() {
        std::string lines;
        int finals = 0;
        const std::size_t n = 2 + rng_.below(6);
        // Two to seven lines. The empty entry is sent as a bare CRLF and adds no expected reply,
        // so the count may be lower than the number of lines.
        for (std::size_t i = 0; i < n; ++i) {
            static const std::vector<std::string> simple = {"NOOP", "PWD", "TYPE I", "SYST", "FEAT", "STAT",
                                                            "SIZE file.txt", "MDTM file.txt", "CWD sub", "CDUP",
                                                            "REST 100", "MKD sub/p", "RNFR sub/p", "RNTO sub/q",
                                                            "HELP", "MODE S", "PBSZ 0", "OPTS UTF8 ON", ""};
            std::string line = rng_.pick(simple);
            if (rng_.chance(20)) mutate(rng_, line);
            // A NUL or an over-long line in the pipeline still gets one answer each.
            lines += line + "\r\n";
            finals += expected_finals(line);
        }
        last_verb_.clear();
        // Drops the last CRLF because send_line() appends one. Left in place, it would send an
        // extra empty line.
        lines.resize(lines.size() - 2);
        send_line(lines);
        if (alive_) expect_final(finals, "pipelined commands");
    }

    void garbage() {
        // One time in five the junk may reach 8999 bytes, enough to exceed the line limit;
        // otherwise it stays below 200.
        std::string junk = rng_.bytes(rng_.below(rng_.chance(20) ? 9000 : 200));
        if (rng_.chance(30) && server_.tls) junk = "\x16\x03\x01" + junk;  // a TLS record out of place
        // Up to the last line end: the rest would join the next line.
        const int finals = expected_finals(junk + "\n");
        last_verb_.clear();
        // The NOOP behind the junk gives at least one reply to wait for. It shows that the server
        // found the line end and reads commands again, even if the junk itself draws none.
        send_line(junk + "\r\nNOOP");
        if (!alive_) return;
        if (!expect_final(finals + 1, "garbage")) return;
    }

    void flood() {
        // Commands sent faster than they are read: the server's reply queue
        // and our receive buffer must not lock each other up.
        const std::size_t n = 200 + rng_.below(800);
        std::string lines;
        for (std::size_t i = 0; i < n; ++i) lines += "NOOP\r\n";
        lines.resize(lines.size() - 2);
        last_verb_.clear();
        send_line(lines);
        if (alive_) expect_final(static_cast<int>(n), "NOOP flood");
    }

    fuzz::Run& run_;
    fuzz::Rng& rng_;
    const ServerUnderTest& server_;
    const fs::path outside_;
    Listener& listener_;
    Socket control_, data_;
    ReplyReader reader_;
    Reply last_;
    // last_verb_ labels the tally and tells on_final() what a 200 belongs to. It has to be set
    // before the line is sent and cleared where several commands share one write, or their replies
    // would be taken for those of a PORT or PROT.
    std::string last_line_, last_verb_, last_arg_;
    std::optional<Kind> transfer_;
    bool alive_ = true;
    bool active_ = false;
    bool data_protected_ = false;
    int pending_extra_ = 0;
};

// A new client after the session: greeted, logged in, answered.
bool fresh_client_works(const ServerUnderTest& server, std::string& problem) {
    const auto deadline = Clock::now() + kReplyLimit;
    Socket s = Socket::connect_to(server.server->port(), deadline);
    if (!s.ok()) {
        problem = "cannot connect";
        return false;
    }
    ReplyReader reader;
    // Each step needs exactly this code, because a new client must not notice what the session
    // before it did. One deadline covers the whole dialogue.
    const std::vector<std::pair<std::string, int>> dialogue = {
        {"", 220}, {std::string("USER ") + kUser, 331}, {std::string("PASS ") + kPassword, 230}, {"PWD", 257},
        {"QUIT", 221}};
    for (const auto& [line, code] : dialogue) {
        if (!line.empty() && !s.send_all(line + "\r\n", deadline)) {
            problem = "send of " + line + " failed";
            return false;
        }
        Reply r;
        const ReadResult result = reader.read(s, deadline, r, problem);
        if (result != ReadResult::reply || r.code != code) {
            // Four characters name the command and leave its argument out, so the password does
            // not show up in this message.
            problem = "\"" + (line.empty() ? std::string("greeting") : line.substr(0, 4)) + "\" answered \"" +
                      fuzz::show(r.text) + "\" (" + problem + ")";
            return false;
        }
    }
    return true;
}


void prepare_home(const fs::path& home) {
    std::error_code ec;
    fs::create_directories(home / "sub", ec);
    // Called before each case as well, since sessions delete and rename these files. Only missing
    // ones are made again; a file whose contents a session has changed stays as it is.
    if (!fs::exists(home / "file.txt")) std::ofstream(home / "file.txt") << std::string(5000, 'f');
    if (!fs::exists(home / "big.bin")) std::ofstream(home / "big.bin") << std::string(307200, 'b');
    // The link target is relative to the link's own folder, so it leads to the outside folder next
    // to home. is_symlink() looks at the link itself, where exists() would follow it.
    if (!fs::is_symlink(home / "link_out")) fs::create_directory_symlink("../outside", home / "link_out", ec);
    // Uploads pile up over the cases; start over once they are many.
    std::uintmax_t total = 0;
    for (auto it = fs::recursive_directory_iterator(home, ec); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    }
    // Above 64 MiB everything in home is removed and the function runs again, finding only the
    // 312200 bytes it has just written. Neither the walk nor remove_all() follows the link, so the
    // outside folder is not counted and keeps its file.
    if (total > (64u << 20)) {
        for (const auto& e : fs::directory_iterator(home, ec)) fs::remove_all(e.path(), ec);
        prepare_home(home);
    }
}

}  // namespace

int main(int argc, char** argv) {
    fuzz::Run run(argc, argv, "fuzz_ftp_sessions", 10, {fuzz::LogWatch::kLenient, kNoAuthInjection});
    const fuzz::TempRoot temp("orvalis-fuzz-ftp");
    const fs::path& root = temp.path();
    const fs::path home = root / "home", outside = root / "outside";
    fs::create_directories(home);
    fs::create_directories(outside);
    fs::create_directories(root / "cwd");
    std::ofstream(outside / "secret.txt") << "secret";
    // Relative paths the engine might wrongly use would land here, in view.
    fs::current_path(root / "cwd");
    prepare_home(home);

    fuzz::LogWatch logs({orvalis::kFtpEngineLogger}, {kPassword});
    logs.keep_records(run.verbose());
    std::vector<ServerUnderTest> servers;
    servers.push_back(start_server(home, root, false));
    servers.push_back(start_server(home, root, true));
    Listener listener;
    // Taken after the servers have started, because start_server() writes the certificate and key
    // into root. Taken earlier, those two files would count as changes in every case.
    const auto before = fuzz::snapshot_outside(root, home);
    // The client's own writes (OpenSSL writes with write(2)) to a server that
    // hung up get EPIPE instead of SIGPIPE. Only this thread blocks it: the
    // server threads started above keep the default, so a write of the
    // engine's that could raise SIGPIPE still ends the run.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    while (run.next()) {
        auto& rng = run.rng();
        prepare_home(home);
        const ServerUnderTest& server = servers[rng.chance(60) ? 0 : 1];
        if (run.verbose()) std::printf("case %lld on the %s server\n", run.case_number(), server.tls ? "FTPS" : "FTP");
        // The Session is a temporary, so its sockets are gone at the end of this statement and the
        // checks below meet servers without that client.
        Session(run, rng, server, outside, listener).play();
        // Both servers are tried, not only the one just used, as they share the process and the
        // home folder.
        for (const auto& s : servers) {
            std::string problem;
            if (!fresh_client_works(s, problem)) {
                run.fail(s.tls ? "FTPS server no longer serves a new client" : "FTP server no longer serves a new client",
                         problem);
            }
        }
        const auto after = fuzz::snapshot_outside(root, home);
        // The comparison is with the state before the first case, so a change made by one case
        // shows up again in those that follow. The first case to report it is the one to replay.
        if (const std::string changed = fuzz::snapshot_changes(before, after); !changed.empty()) {
            run.fail("something changed outside the home folder", changed);
        }
        logs.report(run);
        if (run.verbose()) {
            for (const auto& record : logs.take_records()) std::printf("  log: %s\n", fuzz::show(record, 300).c_str());
        }
    }
    for (auto& s : servers) {
        if (!s.server->close_all_for(std::chrono::seconds(20))) run.fail("server did not stop within 20 s");
        // The join waits for serve() to return, and the server object has to outlive it because
        // the thread works on a raw pointer to it.
        s.thread.join();
    }
    std::string seen;
    for (const auto& [key, n] : tally()) seen += " [" + key + "]:" + std::to_string(n);
    std::printf("final replies:%s\n", seen.c_str());
    // Leaves the temporary tree before temp goes out of scope, so the process does not end up in a
    // folder that no longer exists.
    fs::current_path("/");
    return run.finish();
}
