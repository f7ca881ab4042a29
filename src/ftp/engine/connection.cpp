// The session machinery of a control connection: reading command lines,
// the write queue, timeouts, data connections and transfers. The commands
// themselves are in commands.cpp.

#include "detail/connection.h"
#include "detail/socket_io.h"
#include "platform/files.h"
#include "platform/listener.h"
#include "platform/memory.h"
#include "platform/utf8_path.h"

#include "command_line.h"
#include "text_codec.h"

#include <random>

using namespace asio::experimental::awaitable_operators;

namespace orvalis::ftp {

using detail::Clock;
using detail::IoResult;
using detail::tcp;
using detail::use_nothrow;

namespace {

// Bytes a transfer moves on the server thread before it goes to a data loop.
// 256 KiB holds a typical single-page scan; more kept eight parallel TLS
// uploads queued on the server thread for longer than their hand-over costs.
constexpr std::uint64_t kInlineTransferBytes = 256 * 1024;

asio::ip::address unmapped(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    }
    return a;
}

std::string one_line(std::string_view text) {
    // A reply is one line: line breaks inside a text (a file name, a banner)
    // must not start a reply of their own.
    std::string s(text);
    for (char& c : s) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return s;
}

// One reply line: "code text" with CRLF.
std::string reply_line(int code, std::string_view text) {
    return std::to_string(code) + " " + one_line(text) + "\r\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// Security layer defaults (plain FTP)

namespace detail {

asio::awaitable<bool> SecurityLayer::before_greeting(Connection&) { co_return true; }

asio::awaitable<bool> SecurityLayer::upgrade_control(Connection&) { co_return false; }

asio::awaitable<std::shared_ptr<Channel>> SecurityLayer::wrap_data(Connection&, tcp::socket socket) {
    co_return std::make_shared<PlainChannel>(std::move(socket));
}

void SecurityLayer::cmd_AUTH(Connection& c, const std::string&) { c.reply(502, "AUTH not supported."); }
void SecurityLayer::cmd_PBSZ(Connection& c, const std::string&) { c.reply(502, "PBSZ not supported."); }
void SecurityLayer::cmd_PROT(Connection& c, const std::string&) { c.reply(502, "PROT not supported."); }
void SecurityLayer::cmd_CCC(Connection& c, const std::string&) { c.reply(502, "CCC not supported."); }

}  // namespace detail

// ---------------------------------------------------------------------------

Connection::Connection(FTPServer::Impl& server, tcp::socket socket)
    : server_(server),
      config_(server.config),
      log_(server.log),
      executor_(socket.get_executor()),
      security_(std::make_unique<detail::SecurityLayer>()),
      flushed_(executor_),
      output_room_(executor_),
      watchdog_(executor_),
      data_ready_(executor_),
      transfer_done_(executor_) {
    std::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    auto local = socket.local_endpoint(ec);
    remote_addr_ = unmapped(remote.address());
    local_addr_ = unmapped(local.address());
    remote_ip_ = remote_addr_.to_string();
    local_ip_ = local_addr_.to_string();
    remote_port_ = remote.port();
    local_port_ = local.port();
    // Urgent data (ABOR sent with MSG_OOB, the Telnet Synch) stays in the
    // stream, where the line parser strips the Telnet bytes.
    socket.set_option(asio::socket_base::out_of_band_inline(true), ec);
    // Replies go out at once: with Nagle's algorithm the 226 after a 150
    // would wait for the client's delayed ACK (about 40 ms per file).
    socket.set_option(tcp::no_delay(true), ec);
    control_ = std::make_shared<detail::PlainChannel>(std::move(socket));
    last_command_ = Clock::now();
}

Connection::~Connection() {
    if (registered_) {
        server_.unregister_connection(this, remote_ip_);
    }
    // What the session held (its TLS state, buffers, queued replies) is
    // freed once this destructor has run; the allocator is then asked to
    // hand back what it keeps unused, so that a client that made us buffer
    // much leaves no lasting cost (a few microseconds on a heap this size).
    if (!server_.closed) {
        asio::post(server_.io, [] { platform::release_free_memory(); });
    }
}

void Connection::start() {
    server_.register_connection(this, remote_ip_);
    registered_ = true;
    asio::co_spawn(executor_, run(shared_from_this()), detail::log_exceptions(log_, "FTP session"));
}

void Connection::hard_close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    // A socket in a handshake on a data loop is closed there (below).
    if (!away(control_.get())) {
        control_->close();
    }
    if (data_) {
        data_->close();
    }
    close_active_data();
    for (auto& h : handshakes_) {
        if (h.executor == executor_) {
            h.channel->close();
        } else if (!h.close_posted) {
            h.close_posted = true;
            asio::post(h.executor, [channel = h.channel] { channel->close(); });
        }
    }
    if (pasv_) {
        std::error_code ignored;
        pasv_->close(ignored);
    }
    outq_.clear();
    outq_bytes_ = 0;
    flushed_.cancel();
    output_room_.cancel();
    watchdog_.cancel();
    data_ready_.cancel();
    transfer_done_.cancel();
}

// ---------------------------------------------------------------------------
// Replies

void Connection::send_raw(std::string data) {
    if (closed_) {
        return;
    }
    if (away(control_.get())) {
        // The socket belongs to a data loop for its handshake: the reply
        // waits, and run_handshake() sends it once the socket is back.
        outq_bytes_ += data.size();
        outq_.push_back(std::move(data));
        return;
    }
    if (!writing_ && outq_.empty()) {
        // A reply usually fits the socket's buffer at once: sent here, it
        // goes out before whatever the command does next (hooks, logging)
        // and needs no trip through the event loop.
        const std::size_t sent = control_->try_write(asio::buffer(data));
        if (sent == data.size()) {
            return;
        }
        data.erase(0, sent);
    }
    outq_bytes_ += data.size();
    outq_.push_back(std::move(data));
    if (!writing_) {
        writing_ = true;
        asio::co_spawn(executor_, write_loop(shared_from_this()), detail::log_exceptions(log_, "FTP reply writer"));
    }
}

void Connection::reply(int code, std::string_view text) { send_raw(reply_line(code, text)); }

void Connection::reply_held(int code, std::string_view text, std::chrono::microseconds hold) {
    if (closed_ || hold.count() <= 0 || writing_ || !outq_.empty() || away(control_.get())) {
        reply(code, text);
        return;
    }
    // Queued behind the hold, so every later reply keeps its place after it.
    outq_.push_back(reply_line(code, text));
    outq_bytes_ += outq_.back().size();
    hold_ = hold;
    writing_ = true;
    asio::co_spawn(executor_, write_loop(shared_from_this()), detail::log_exceptions(log_, "FTP reply writer"));
}

void Connection::reply_multi(int code, std::string_view first, const std::vector<std::string>& lines,
                             std::string_view last) {
    std::string out = std::to_string(code) + "-" + one_line(first) + "\r\n";
    for (const auto& line : lines) {
        // A continuation line must not look like the final line (RFC 959 4.2).
        out += ' ';
        out += one_line(line);
        out += "\r\n";
    }
    out += std::to_string(code) + " " + one_line(last) + "\r\n";
    send_raw(std::move(out));
}

asio::awaitable<void> Connection::write_loop([[maybe_unused]] std::shared_ptr<Connection> self) {
    if (hold_.count() > 0) {
        asio::steady_timer hold(executor_);
        hold.expires_after(hold_);
        hold_ = {};
        co_await hold.async_wait(use_nothrow);
    }
    while (!outq_.empty() && !closed_) {
        // Everything queued goes out in one write.
        std::string chunk = std::move(outq_.front());
        outq_.pop_front();
        while (!outq_.empty() && chunk.size() < 65536) {
            chunk += outq_.front();
            outq_.pop_front();
        }
        outq_bytes_ -= std::min(outq_bytes_, chunk.size());
        auto r = co_await control_->write(asio::buffer(chunk));
        if (r.ec) {
            hard_close();
            break;
        }
        output_room_.cancel();  // progress for wait_output_room()
    }
    writing_ = false;
    outq_bytes_ = 0;
    flushed_.cancel();
    output_room_.cancel();
}

asio::awaitable<void> Connection::flush() {
    while (writing_ && !closed_) {
        // Setting the expiry would cancel another waiter's wait (the
        // session and the watchdog may both flush): set it once only.
        if (flushed_.expiry() != Clock::time_point::max()) {
            flushed_.expires_at(Clock::time_point::max());
        }
        co_await flushed_.async_wait(use_nothrow);
    }
}

asio::awaitable<bool> Connection::wait_output_room() {
    // A client that sends commands without reading their replies would
    // otherwise make us queue replies without end.
    const auto deadline = Clock::now() + config_->idle_timeout;
    while (outq_bytes_ > config_->max_unsent_replies && !closed_) {
        if (Clock::now() >= deadline) {
            log_->info("{}:{} does not read its replies; closing", remote_ip_, remote_port_);
            co_return false;
        }
        output_room_.expires_at(deadline);
        co_await output_room_.async_wait(use_nothrow);
    }
    co_return !closed_;
}

// ---------------------------------------------------------------------------
// The session

asio::awaitable<std::optional<std::string>> Connection::read_line() {
    for (;;) {
        const auto nl = inbuf_.find('\n');
        if (nl != std::string::npos) {
            std::string line = inbuf_.substr(0, nl);
            inbuf_.erase(0, nl + 1);
            last_command_ = Clock::now();
            if (inbuf_.empty()) {
                partial_since_.reset();
            } else {
                partial_since_ = last_command_;
            }
            if (discarding_) {
                discarding_ = false;
                continue;
            }
            if (line.size() + 1 > kMaxCommandLine) {
                // Bounded input: an over-long line is refused, never buffered on.
                reply(500, "Input line too long.");
                continue;
            }
            co_return line;
        }
        if (inbuf_.size() >= kMaxCommandLine) {
            if (!discarding_) {
                reply(500, "Input line too long.");
                discarding_ = true;
            }
            inbuf_.clear();
        }
        auto r = co_await control_->read_some(asio::buffer(readbuf_));
        if (r.ec) {
            co_return std::nullopt;
        }
        if (r.bytes > 0 && !partial_since_) {
            partial_since_ = Clock::now();
        }
        inbuf_.append(readbuf_.data(), r.bytes);
    }
}

asio::awaitable<void> Connection::wait_transfer_end() {
    while (transfer_active_) {
        transfer_done_.expires_at(Clock::time_point::max());
        co_await transfer_done_.async_wait(use_nothrow);
    }
}

asio::awaitable<void> Connection::run([[maybe_unused]] std::shared_ptr<Connection> self) {
    log_->info("Connection from {}:{}", remote_ip_, remote_port_);
    try {
        handler_ = server_.factory ? server_.factory(*this) : std::make_unique<FTPHandler>(*this);
        handler_->handle();
    } catch (const std::exception& e) {
        log_->error("Connection {}:{} refused by its handler: {}", remote_ip_, remote_port_, e.what());
        hard_close();
        co_return;
    }
    const bool go_on = co_await security_->before_greeting(*this);
    if (!go_on || closed_) {
        hard_close();
        log_->info("Connection {}:{} closed before the greeting", remote_ip_, remote_port_);
        co_return;
    }
    connected_ = true;
    call_hook("on_connect", [&] { handler_->on_connect(); });
    reply(220, config_->banner);
    greeted_at_ = Clock::now();
    asio::co_spawn(executor_, watchdog(self), detail::log_exceptions(log_, "FTP session watchdog"));

    while (!closed_ && !closing_) {
        if (outq_bytes_ > config_->max_unsent_replies && !co_await wait_output_room()) {
            hard_close();
            break;
        }
        auto line = co_await read_line();
        if (!line) {
            break;
        }
        auto parsed = parse_command_line(*line);
        if (parsed.verb.empty()) {
            continue;  // empty lines are ignored
        }
        if (is_http_verb(parsed.verb)) {
            // A web browser or proxy on the FTP port: answer once and hang up.
            log_->info("HTTP request from {}:{}; closing", remote_ip_, remote_port_);
            reply(500, "This is an FTP server.");
            closing_ = true;
            break;
        }
        if (parsed.has_nul) {
            reply(501, "Invalid character in command.");
            continue;
        }
        if (parsed.verb != "PASS") {
            auto decoded = decode_client_text(parsed.arg);
            if (!decoded) {
                reply(501, "Name is neither UTF-8 nor CP949.");
                continue;
            }
            parsed.arg = std::move(*decoded);
        }
        // While a transfer runs only ABOR, STAT and NOOP are served at once;
        // any other command waits for the transfer's end.
        const bool concurrent = parsed.verb == "ABOR" || parsed.verb == "STAT" || parsed.verb == "NOOP";
        if (transfer_active_ && !concurrent) {
            co_await wait_transfer_end();
            if (closed_) {
                break;
            }
        }
        handle_line(parsed.verb, parsed.arg);

        switch (after_) {
            case After::none: break;
            case After::close: closing_ = true; break;
            case After::failed_login: {
                // A failed login is answered after a pause, and repeated
                // failures end the connection, to slow down guessing.
                asio::steady_timer pause(executor_);
                pause.expires_after(config_->auth_failed_delay);
                co_await pause.async_wait(use_nothrow);
                reply(530, login_failure_text_.empty() ? "Authentication failed." : login_failure_text_);
                login_failure_text_.clear();
                if (failed_logins_ >= config_->max_login_attempts) {
                    reply(421, "Too many failed logins; closing.");
                    closing_ = true;
                }
                break;
            }
            case After::start_tls: {
                after_ = After::none;
                // Whatever came in plain after the AUTH line (command
                // injection before the handshake) is never executed.
                if (!inbuf_.empty()) {
                    log_->warn("{}:{} sent {} bytes after AUTH before the TLS handshake; discarded", remote_ip_,
                               remote_port_, inbuf_.size());
                }
                inbuf_.clear();
                discarding_ = false;
                partial_since_.reset();
                co_await flush();
                if (closed_) {
                    break;
                }
                const bool ok = co_await security_->upgrade_control(*this);
                if (!ok) {
                    hard_close();
                }
                break;
            }
            case After::transfer:
                if (pending_job_) {
                    detail::TransferJob job = std::move(*pending_job_);
                    pending_job_.reset();
                    transfer_active_ = true;
                    asio::co_spawn(executor_, run_transfer(self, std::move(job)),
                                   detail::log_exceptions(log_, "FTP transfer"));
                }
                break;
        }
        after_ = After::none;
    }

    if (!closed_) {
        co_await flush();
    }
    if (!closed_) {
        co_await control_->shutdown(std::chrono::seconds(2));
    }
    hard_close();
    co_await wait_transfer_end();
    if (connected_) {
        call_hook("on_disconnect", [&] { handler_->on_disconnect(); });
    }
    log_->info("Disconnected {}:{}{}", remote_ip_, remote_port_,
               username_.empty() ? std::string() : " (user " + log_safe(username_) + ")");
}

void Connection::handle_line(const std::string& verb, const std::string& arg) {
    current_verb_ = verb;
    if (verb == "PASS") {
        log_->debug("{}:{} <- PASS {}", remote_ip_, remote_port_, mask_secret(arg));
    } else {
        log_->debug("{}:{} <- {} {}", remote_ip_, remote_port_, loggable_verb(verb), loggable_argument(verb, arg));
    }
    try {
        handler_->process_command(verb, arg);
    } catch (const std::exception& e) {
        log_->error("Command {} from {}:{} failed: {}", loggable_verb(verb), remote_ip_, remote_port_,
                    log_safe(e.what()));
        reply(451, "Requested action aborted: local error in processing.");
    }
}

asio::awaitable<void> Connection::watchdog([[maybe_unused]] std::shared_ptr<Connection> self) {
    while (!closed_) {
        watchdog_.expires_after(std::chrono::seconds(1));
        co_await watchdog_.async_wait(use_nothrow);
        if (closed_) {
            break;
        }
        const auto now = Clock::now();
        if (transfer_active_) {
            if (active_data_ && now - data_activity_.load() > config_->data_timeout) {
                // A stalled data connection ends the transfer, not the session.
                data_timed_out_ = true;
                close_active_data();
            }
            continue;
        }
        if (setup_ == DataSetup::passive_waiting && now - pasv_opened_ > config_->accept_timeout) {
            reset_data_setup();
        }
        if (closing_) {
            continue;
        }
        if (!authenticated_ && now - greeted_at_ > config_->login_timeout) {
            co_await time_out("Login timeout", "Login timed out.");
            break;
        }
        if (partial_since_ && now - *partial_since_ > config_->line_timeout) {
            co_await time_out("Command line timeout", "Command line not completed in time.");
            break;
        }
        if (now - last_command_ > config_->idle_timeout) {
            co_await time_out("Idle timeout", "Control connection timed out.");
            break;
        }
    }
}

asio::awaitable<void> Connection::time_out(std::string_view what, std::string_view text) {
    log_->info("{} of {}:{}", what, remote_ip_, remote_port_);
    co_await close_with_421(std::string(text));
}

void Connection::drop_for_room() {
    server_.give_up_place(this, remote_ip_);
    if (closed_ || closing_) {
        return;  // on its way out already
    }
    if (!connected_) {
        // Before the greeting (TLS detection or handshake): nothing can be said yet.
        hard_close();
        return;
    }
    asio::co_spawn(
        executor_,
        [](std::shared_ptr<Connection> self) -> asio::awaitable<void> {
            co_await self->close_with_421("Too many connections; closing one that has not logged in.");
        }(shared_from_this()),
        detail::log_exceptions(log_, "FTP session drop"));
}

asio::awaitable<void> Connection::close_with_421(std::string text) {
    reply(421, text);
    closing_ = true;
    // A client that reads nothing must not keep the session: the 421 gets
    // a few seconds to leave.
    asio::steady_timer limit(executor_);
    limit.expires_after(std::chrono::seconds(5));
    co_await (flush() || limit.async_wait(use_nothrow));
    hard_close();
}

// ---------------------------------------------------------------------------
// Data connections

std::string Connection::passive_address() const {
    // A masquerade address that the client did not use to reach us may not
    // be reachable for it (on Debian the host name resolves to 127.0.1.1):
    // announce it only to clients that came in on it.
    if (!config_->masquerade_address.empty() && config_->masquerade_address == local_ip_) {
        return config_->masquerade_address;
    }
    return local_ip_;
}

void Connection::reset_data_setup() {
    ++pasv_generation_;
    if (pasv_) {
        std::error_code ignored;
        pasv_->close(ignored);
        pasv_.reset();
    }
    if (data_) {
        data_->close();
        data_.reset();
    }
    setup_ = DataSetup::none;
    data_ready_.cancel();
}

void Connection::default_PASV(const std::string&, bool extended) {
    if (epsv_all_ && !extended) {
        reply(501, "PASV not allowed after EPSV ALL.");
        return;
    }
    if (!extended && !local_addr_.is_v4()) {
        reply(425, "Use EPSV on IPv6.");
        return;
    }
    reset_data_setup();
    auto acceptor = std::make_shared<tcp::acceptor>(executor_);
    const tcp::endpoint base(local_addr_, 0);
    std::error_code ec;
    acceptor->open(base.protocol(), ec);
    if (!ec) {
        ec = platform::prepare_listener(static_cast<std::uintptr_t>(acceptor->native_handle()));
    }
    bool bound = false;
    const auto first = config_->passive_ports.first;
    const auto last = config_->passive_ports.last;
    if (!ec && first != 0 && last >= first) {
        const unsigned count = static_cast<unsigned>(last - first) + 1;
        static thread_local std::minstd_rand rng(std::random_device{}());
        const unsigned start = rng() % count;
        for (unsigned i = 0; i < count && !bound; ++i) {
            const auto port = static_cast<std::uint16_t>(first + (start + i) % count);
            acceptor->bind(tcp::endpoint(local_addr_, port), ec);
            bound = !ec;
        }
    } else if (!ec) {
        acceptor->bind(base, ec);
        bound = !ec;
    }
    if (bound) {
        acceptor->listen(1, ec);
    }
    if (!bound || ec) {
        log_->warn("No passive port for {}:{}: {}", remote_ip_, remote_port_, ec.message());
        reply(425, "Can't open passive connection.");
        return;
    }
    const auto port = acceptor->local_endpoint(ec).port();
    pasv_ = acceptor;
    setup_ = DataSetup::passive_waiting;
    pasv_opened_ = Clock::now();
    asio::co_spawn(executor_, accept_passive(shared_from_this(), acceptor, pasv_generation_),
                   detail::log_exceptions(log_, "FTP passive accept"));
    if (extended) {
        reply_held(229, "Entering extended passive mode (|||" + std::to_string(port) + "|).",
                   config_->passive_reply_hold);
        return;
    }
    std::string address = passive_address();
    for (char& c : address) {
        if (c == '.') {
            c = ',';
        }
    }
    const auto hold = control_->secure() ? config_->passive_reply_hold : std::chrono::microseconds{0};
    reply_held(227,
               "Entering passive mode (" + address + "," + std::to_string(port / 256) + "," +
                   std::to_string(port % 256) + ").",
               hold);
}

asio::awaitable<void> Connection::accept_passive([[maybe_unused]] std::shared_ptr<Connection> self,
                                                 std::shared_ptr<tcp::acceptor> acceptor, unsigned generation) {
    for (;;) {
        // The peer's address comes from accept() itself: a connection reset
        // before we got to it has no address left for getpeername(), but it
        // still counts (and fails at once) when it came from our client.
        tcp::endpoint peer_endpoint;
        auto [ec, socket] = co_await acceptor->async_accept(peer_endpoint, use_nothrow);
        if (closed_ || generation != pasv_generation_) {
            co_return;
        }
        if (ec) {
            // The passive port is gone (out of descriptors and the like):
            // the transfer waiting for it fails now, not at the data timeout.
            log_->warn("Passive accept for {}:{} failed: {}", remote_ip_, remote_port_, ec.message());
            pasv_.reset();
            setup_ = DataSetup::passive_failed;
            data_ready_.cancel();
            co_return;
        }
        const auto peer = unmapped(peer_endpoint.address());
        if (peer.is_unspecified()) {
            // Nothing tells who connected: no transfer can be trusted to it.
            std::error_code ignored;
            acceptor->close(ignored);
            pasv_.reset();
            setup_ = DataSetup::passive_failed;
            data_ready_.cancel();
            co_return;
        }
        if (!config_->permit_foreign_addresses && peer != remote_addr_) {
            // Data connections only from the client of this control
            // connection: anyone else could steal or inject a file.
            log_->warn("Dropped passive data connection from {} (control connection from {})", peer.to_string(),
                       remote_ip_);
            continue;
        }
        std::error_code ignored;
        acceptor->close(ignored);
        socket.set_option(tcp::no_delay(true), ignored);
        auto channel = co_await security_->wrap_data(*this, std::move(socket));
        if (closed_ || generation != pasv_generation_) {
            if (channel) {
                channel->close();
            }
            co_return;
        }
        pasv_.reset();
        if (channel) {
            data_ = std::move(channel);
            setup_ = DataSetup::passive_ready;
        } else {
            setup_ = DataSetup::passive_failed;
        }
        data_ready_.cancel();
        co_return;
    }
}

asio::awaitable<std::shared_ptr<detail::Channel>> Connection::acquire_data_channel() {
    if (setup_ == DataSetup::active) {
        setup_ = DataSetup::none;
        tcp::socket socket(executor_);
        std::error_code ec;
        socket.open(active_endpoint_.protocol(), ec);
        if (!ec) {
            // Connect from the address the client talks to.
            socket.bind(tcp::endpoint(local_addr_, 0), ec);
        }
        if (ec) {
            co_return nullptr;
        }
        asio::steady_timer timer(executor_);
        timer.expires_after(config_->accept_timeout);
        auto connect_op = socket.async_connect(active_endpoint_, use_nothrow);
        auto timer_op = timer.async_wait(use_nothrow);
        auto result = co_await (std::move(connect_op) || std::move(timer_op));
        if (result.index() != 0 || std::get<0>(std::get<0>(result)) || closed_ || abort_requested_) {
            co_return nullptr;
        }
        socket.set_option(tcp::no_delay(true), ec);
        auto channel = co_await security_->wrap_data(*this, std::move(socket));
        co_return channel;
    }
    // From the transfer command on; a wake-up that brought no connection
    // does not start the wait again.
    const auto deadline = Clock::now() + config_->accept_timeout;
    while (setup_ == DataSetup::passive_waiting && !closed_ && !abort_requested_) {
        data_ready_.expires_at(deadline);
        auto [ec] = co_await data_ready_.async_wait(use_nothrow);
        if (!ec) {
            break;  // timed out
        }
    }
    if (setup_ != DataSetup::passive_ready || closed_ || abort_requested_) {
        reset_data_setup();
        co_return nullptr;
    }
    auto channel = std::move(data_);
    setup_ = DataSetup::none;
    co_return channel;
}

// ---------------------------------------------------------------------------
// Transfers

void Connection::start_transfer(detail::TransferJob job, std::string_view opening_text) {
    reply(150, opening_text);
    pending_job_ = std::move(job);
    after_ = After::transfer;
}

asio::awaitable<IoResult> Connection::fill(detail::Channel& ch, char* buffer, std::size_t capacity) {
    // Reads until the buffer is full, or until the connection has nothing
    // more at hand: what came is then written while the client sends the
    // rest, so the end of a file does not wait for a large write after the
    // client has finished.
    std::size_t n = 0;
    while (n < capacity) {
        const auto rest = asio::buffer(buffer + n, capacity - n);
        auto r = n == 0 ? co_await ch.read_some(rest) : ch.read_at_hand(rest);
        if (r.ec == asio::error::would_block) {
            break;
        }
        if (r.bytes > 0) {
            n += r.bytes;
            transferred_ += r.bytes;
            data_activity_ = Clock::now();
        }
        if (r.ec) {
            co_return IoResult{r.ec, n};
        }
    }
    co_return IoResult{{}, n};
}

asio::awaitable<void> Connection::receive_file(detail::Channel& ch, detail::File& file,
                                               detail::TransferOutcome& out, std::uint64_t budget) {
    // The bytes just read are written from the same thread while they are
    // still in its core's cache. A nonzero `budget` ends the call, with
    // `unfinished` set, once that many bytes have arrived.
    if (!ch.secure()) {
        if (!splicer_tried_) {
            splicer_tried_ = true;
            splicer_ = detail::SocketToFile::create();
        }
        if (splicer_) {
            co_await receive_spliced(ch, file, out, budget);
            co_return;
        }
    }
    const std::size_t capacity = buf_a_.size();
    std::error_code write_ec;
    IoResult r;
    for (;;) {
        r = co_await fill(ch, buf_a_.data(), capacity);
        if (r.bytes > 0) {
            write_ec = file.write_all(buf_a_.data(), r.bytes);
            if (write_ec) {
                break;
            }
        }
        if (r.ec) {
            break;
        }
        if (budget != 0 && transferred_ >= budget) {
            out.unfinished = true;
            co_return;
        }
    }
    if (write_ec) {
        out = {false, 451, "Error writing file: " + write_ec.message() + "."};
        out.out_of_space = platform::is_out_of_space(write_ec);
        co_return;
    }
    // A plain connection ends with EOF; a TLS one with the client's
    // close_notify (EOF too). Anything else (reset, TLS truncation, ABOR,
    // timeout) leaves an incomplete file.
    if (r.ec == asio::error::eof) {
        out.complete = true;
    } else if (data_timed_out_) {
        out = {false, 426, "Data connection timed out; transfer aborted."};
    }
}

asio::awaitable<void> Connection::receive_spliced(detail::Channel& ch, detail::File& file,
                                                  detail::TransferOutcome& out, std::uint64_t budget) {
    // A plain upload's bytes go from the socket to the file inside the
    // kernel: one copy fewer than reading them into the buffer and writing
    // them out again.
    auto& socket = ch.socket();
    detail::make_non_blocking(socket);
    const int fd = static_cast<int>(socket.native_handle());
    for (;;) {
        const auto r = splicer_->move(fd, file);
        if (r.bytes > 0) {
            transferred_ += r.bytes;
            data_activity_ = Clock::now();
        }
        if (r.file_ec) {
            out = {false, 451, "Error writing file: " + r.file_ec.message() + "."};
            out.out_of_space = platform::is_out_of_space(r.file_ec);
            // What the file did not take may still sit in the pipe: the next
            // upload gets a new one rather than those bytes.
            splicer_.reset();
            splicer_tried_ = false;
            co_return;
        }
        if (r.socket_ec == asio::error::eof) {
            out.complete = true;
            co_return;
        }
        if (r.socket_ec == asio::error::would_block) {
            auto [wec] = co_await socket.async_wait(tcp::socket::wait_read, use_nothrow);
            if (wec) {
                break;  // closed under us: ABOR, timeout, stop
            }
            continue;
        }
        if (r.socket_ec) {
            break;  // reset: an incomplete upload
        }
        if (budget != 0 && transferred_ >= budget) {
            out.unfinished = true;
            co_return;
        }
    }
    if (data_timed_out_) {
        out = {false, 426, "Data connection timed out; transfer aborted."};
    }
}

asio::awaitable<void> Connection::send_file(detail::Channel& ch, detail::File& file, detail::TransferOutcome& out,
                                            std::uint64_t budget) {
    const std::size_t capacity = buf_a_.size();
    for (;;) {
        if (budget != 0 && transferred_ >= budget) {
            out.unfinished = true;
            co_return;
        }
        std::error_code ec;
        const std::size_t n = file.read(buf_a_.data(), capacity, ec);
        if (ec) {
            out = {false, 451, "Error reading file: " + ec.message() + "."};
            co_return;
        }
        if (n == 0) {
            out.complete = true;
            co_return;
        }
        auto r = co_await ch.write(asio::buffer(buf_a_.data(), n));
        if (r.ec) {
            if (data_timed_out_) {
                out = {false, 426, "Data connection timed out; transfer aborted."};
            }
            co_return;
        }
        transferred_ += n;
        data_activity_ = Clock::now();
    }
}

asio::awaitable<void> Connection::send_text(detail::Channel& ch, const std::string& text,
                                            detail::TransferOutcome& out) {
    if (!text.empty()) {
        auto r = co_await ch.write(asio::buffer(text));
        if (r.ec) {
            co_return;
        }
        transferred_ += text.size();
    }
    out.complete = true;
}

bool Connection::away(const detail::Channel* channel) const {
    for (const auto& h : handshakes_) {
        if (h.channel.get() == channel) {
            return h.executor != executor_;
        }
    }
    return false;
}

asio::awaitable<bool> Connection::run_handshake(std::shared_ptr<detail::Channel> channel,
                                                std::function<asio::awaitable<bool>()> handshake) {
    if (closed_) {
        co_return false;
    }
    // A lone session keeps its handshake here: waking another thread would
    // only add to it. With others open, up to one core per handshake.
    asio::io_context* loop = server_.connections.size() > 1 ? server_.pick_data_loop() : nullptr;
    if (loop != nullptr && !channel->move_to(*loop)) {
        server_.data_loop_done(loop);
        loop = nullptr;
    }
    const asio::any_io_executor where = loop != nullptr ? loop->get_executor() : executor_;
    handshakes_.push_back({channel, where, false});
    bool ok = false;
    try {
        if (loop == nullptr) {
            ok = co_await handshake();
        } else {
            ok = co_await asio::co_spawn(where, handshake(), asio::use_awaitable);
        }
    } catch (const std::exception& e) {
        log_->error("TLS handshake with {}:{} failed: {}", remote_ip_, remote_port_, log_safe(e.what()));
        ok = false;
    }
    bool close_posted = false;
    for (auto it = handshakes_.begin(); it != handshakes_.end(); ++it) {
        if (it->channel == channel) {
            close_posted = it->close_posted;
            handshakes_.erase(it);
            break;
        }
    }
    if (loop == nullptr) {
        co_return ok && !closed_;
    }
    // The loop has finished with the socket. When a close was posted there
    // it is the loop's to run: the socket is left alone here. The loop is
    // handed back only after the last close posted to it, which its thread
    // then runs before it may end.
    if (close_posted) {
        server_.data_loop_done(loop);
        co_return false;
    }
    if (!channel->move_to(server_.io)) {
        asio::post(where, [channel] { channel->close(); });
        server_.data_loop_done(loop);
        co_return false;
    }
    server_.data_loop_done(loop);
    if (!outq_.empty() && !writing_ && channel == control_) {
        // Replies queued while the socket was away (a time-out's 421).
        writing_ = true;
        asio::co_spawn(executor_, write_loop(shared_from_this()), detail::log_exceptions(log_, "FTP reply writer"));
    }
    co_return ok && !closed_;
}

void Connection::close_active_data() {
    if (!active_data_) {
        return;
    }
    if (active_on_data_loop_) {
        // The socket belongs to a data loop: close it there.
        asio::post(active_data_executor_, [channel = active_data_] { channel->close(); });
    } else {
        active_data_->close();
    }
}

asio::awaitable<void> Connection::transfer_body(detail::Channel* ch, detail::TransferJob* job,
                                                detail::TransferOutcome* out, std::uint64_t budget) {
    // May run on a data loop: touches only the channel, the file, the
    // buffers and the atomic progress counters.
    using Kind = detail::TransferJob::Kind;
    try {
        if (job->kind == Kind::stor) {
            co_await receive_file(*ch, *job->file, *out, budget);
        } else if (job->kind == Kind::retr) {
            co_await send_file(*ch, *job->file, *out, budget);
        } else {
            co_await send_text(*ch, job->text, *out);
        }
        if (out->unfinished) {
            co_return;
        }
        if (out->complete) {
            // A complete transfer ends in order: close_notify (TLS) and FIN,
            // so a download's client knows it has everything and an
            // upload's client gets the close_notify it waits for.
            co_await ch->shutdown(std::chrono::seconds(5));
        }
    } catch (const std::exception& e) {
        *out = {false, 451, "Transfer failed."};
        log_->error("Transfer of {} failed: {}", log_safe(job->path), log_safe(e.what()));
    }
}

asio::awaitable<void> Connection::transfer_on_data_loop(std::shared_ptr<detail::Channel> channel,
                                                        detail::TransferJob* job, detail::TransferOutcome* out) {
    // Runs on the data loop that owns `channel`; the socket is closed here,
    // on its owner's thread, never by the server thread.
    co_await transfer_body(channel.get(), job, out, 0);
    channel->close();
}

asio::awaitable<void> Connection::run_transfer([[maybe_unused]] std::shared_ptr<Connection> self, detail::TransferJob job) {
    using Kind = detail::TransferJob::Kind;
    transfer_active_ = true;
    abort_requested_ = false;
    data_timed_out_ = false;
    transferred_ = 0;
    transfer_kind_ = job.kind;
    transfer_path_ = job.path;
    data_activity_ = Clock::now();
    if (job.kind != Kind::listing && buf_a_.empty()) {
        buf_a_.resize(config_->transfer_buffer_size);
    }

    detail::TransferOutcome out;
    std::shared_ptr<detail::Channel> channel = co_await acquire_data_channel();
    const bool data_opened = channel != nullptr;
    if (!channel) {
        out = {false, 425, "Can't open data connection."};
    } else {
        // A transfer starts here, on the server thread: most scans are a few
        // hundred kilobytes, and handing a connection to a data loop and
        // back costs two thread wake-ups, more than such a file takes to
        // arrive. One that goes on past kInlineTransferBytes continues on a
        // data loop, so that large and parallel transfers spread over cores
        // and never hold up the control connections. Listings stay here.
        active_on_data_loop_ = false;
        active_data_ = channel;
        active_data_executor_ = executor_;
        data_activity_ = Clock::now();
        if (!closed_ && !abort_requested_) {
            co_await transfer_body(channel.get(), &job, &out, job.kind == Kind::listing ? 0 : kInlineTransferBytes);
        }
        if (out.unfinished && !closed_ && !abort_requested_) {
            out.unfinished = false;
            asio::io_context* loop = server_.pick_data_loop();
            if (loop != nullptr && channel->move_to(*loop)) {
                // From here the data loop owns the socket: it alone closes
                // it (close_active_data() posts there), also when the
                // transfer ends, before the server thread carries on.
                active_on_data_loop_ = true;
                active_data_executor_ = loop->get_executor();
                co_await asio::co_spawn(active_data_executor_, transfer_on_data_loop(channel, &job, &out),
                                        asio::use_awaitable);
            } else {
                co_await transfer_body(channel.get(), &job, &out, 0);
            }
            if (loop != nullptr) {
                server_.data_loop_done(loop);
            }
        }
        if (!active_on_data_loop_) {
            channel->close();
        }
        active_data_.reset();
        active_on_data_loop_ = false;
    }
    if (job.file) {
        const auto close_ec = job.file->close();
        if (close_ec && out.complete && job.kind == Kind::stor) {
            out = {false, 451, "Error closing file: " + close_ec.message() + "."};
            out.out_of_space = platform::is_out_of_space(close_ec);
        }
    }

    const bool aborted = abort_requested_ || closed_;
    std::string complete_text = "Transfer complete.";
    if (out.complete && !aborted && !job.part.empty()) {
        co_await place_upload(job, out, complete_text);
    }
    if (out.complete && !aborted) {
        // The file is closed and whole: the client hears so first, and the
        // hooks (logging, the first-receipt shortcut) run while it carries
        // on. The next command waits for them; it runs on this thread.
        reply(226, complete_text);
        if (job.kind == Kind::stor) {
            log_->info("Received {} ({} bytes) from {}:{}", log_safe(job.path), transferred_.load(), remote_ip_,
                       remote_port_);
            call_hook("on_file_received", [&] { handler_->on_file_received(job.path); });
        } else if (job.kind == Kind::retr) {
            log_->info("Sent {} ({} bytes) to {}:{}", log_safe(job.path), transferred_.load(), remote_ip_,
                       remote_port_);
            call_hook("on_file_sent", [&] { handler_->on_file_sent(job.path); });
        }
    } else {
        if (job.kind == Kind::stor) {
            log_->info("Incomplete upload {} ({} bytes) from {}:{}", log_safe(job.path), transferred_.load(),
                       remote_ip_, remote_port_);
            if (!job.part.empty() && !data_opened) {
                // Nothing can have arrived: no empty temporary file is left.
                job.part.discard();
            } else if (!job.part.empty() && out.out_of_space) {
                // It could not be resumed into a full disk either, and would
                // only keep the next uploads from getting room.
                const std::string temporary = job.part.path();
                const auto remove_ec = job.part.discard();
                log_->warn("Upload of {} failed for lack of space; its temporary file {} {}", log_safe(job.path),
                           log_safe(temporary), remove_ec ? "could not be removed: " + remove_ec.message() : "removed");
            } else if (!job.part.empty()) {
                const std::string kept = job.part.keep();
                log_->warn("Upload of {} not completed; what arrived stays in {}", log_safe(job.path), log_safe(kept));
            }
            call_hook("on_incomplete_file_received", [&] { handler_->on_incomplete_file_received(job.path); });
        } else if (job.kind == Kind::retr) {
            call_hook("on_incomplete_file_sent", [&] { handler_->on_incomplete_file_sent(job.path); });
        }
        if (!aborted) {  // ABOR has answered already
            reply(out.code, out.text);
        }
    }
    transfer_active_ = false;
    abort_requested_ = false;
    last_command_ = Clock::now();
    transfer_done_.cancel();
}

asio::awaitable<void> Connection::place_upload(detail::TransferJob& job, detail::TransferOutcome& out,
                                              std::string& complete_text) {
    // Only now does the upload take its name, replacing an older file (STOU:
    // never replacing one).
    std::error_code rename_ec;
    if (job.unique) {
        const std::string wanted = job.path;
        const std::string placed = rename_to_free_name(
            job.part.path(), [&](unsigned n) { return n == 0 ? wanted : wanted + "." + std::to_string(n); }, 1000,
            rename_ec);
        if (!placed.empty() && placed != wanted) {
            // Another upload took the name meanwhile: the client hears the one it got.
            job.path = placed;
            complete_text =
                "Transfer complete. FILE: " + platform::utf8_generic_text(platform::utf8_path(placed).filename());
        }
    } else {
        detail::rename_file(job.part.path(), job.path, rename_ec);
    }
    // A file of that name held open for a moment by another program is
    // waited for, up to two seconds, without holding up the others.
    if (rename_ec && !job.unique && platform::rename_may_succeed_later(rename_ec)) {
        log_->info("Cannot replace {} yet ({}); trying again for a moment", log_safe(job.path), rename_ec.message());
        for (int tries = 0; tries < 20 && rename_ec && platform::rename_may_succeed_later(rename_ec) && !closed_ &&
                            !abort_requested_;
             ++tries) {
            asio::steady_timer pause(executor_);
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(use_nothrow);
            detail::rename_file(job.part.path(), job.path, rename_ec);
        }
    }
    if (rename_ec) {
        log_->error("Cannot rename {} to {}: {}", log_safe(job.part.path()), log_safe(job.path), rename_ec.message());
        out = {false, 451, "Can't store \"" + fs_->fs2ftp(job.path) + "\": " + rename_ec.message() + "."};
        co_return;
    }
    job.part.placed();
}

}  // namespace orvalis::ftp
