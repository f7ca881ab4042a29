// The control connection of a session: its life, the write queue of
// replies, reading command lines, the session loop that runs the commands,
// and the time limits. The data connections are in data_connection.cpp, the
// transfers in transfer.cpp, the command table and its gate in commands.cpp
// and the commands themselves in commands_*.cpp.

#include "detail/connection.h"
#include "platform/memory.h"
#include "platform/utf8_path.h"

#include "command_line.h"
#include "text_codec.h"

using namespace asio::experimental::awaitable_operators;

namespace orvalis::ftp {

using detail::Clock;
using detail::tcp;
using detail::unmapped;
using detail::use_nothrow;

namespace {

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

SessionEvent Connection::session_event(SessionEvent::Kind kind) const {
    SessionEvent event;
    event.kind = kind;
    event.peer = remote_ip_;
    event.peer_port = remote_port_;
    return event;
}

std::string Connection::home_relative(const std::string& local) const {
    const auto path = platform::utf8_path(local);
    if (!fs_) {
        return platform::utf8_generic_text(path.filename());
    }
    const auto relative = path.lexically_relative(platform::utf8_path(fs_->root()));
    return relative.empty() ? platform::utf8_generic_text(path.filename()) : platform::utf8_generic_text(relative);
}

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
    if (!co_await greet(self)) {
        co_return;
    }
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
        if (!admit(parsed)) {
            continue;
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
        co_await after_command(self);
    }
    co_await end_session();
}

asio::awaitable<bool> Connection::greet(std::shared_ptr<Connection> self) {
    log_->info("Connection from {}:{}", remote_ip_, remote_port_);
    report(session_event(SessionEvent::Kind::connected));
    try {
        handler_ = server_.factory ? server_.factory(*this) : std::make_unique<FTPHandler>(*this);
        handler_->handle();
    } catch (const std::exception& e) {
        log_->error("Connection {}:{} refused by its handler: {}", remote_ip_, remote_port_, e.what());
        report(session_event(SessionEvent::Kind::disconnected));
        hard_close();
        co_return false;
    }
    const bool go_on = co_await security_->before_greeting(*this);
    if (!go_on || closed_) {
        hard_close();
        log_->info("Connection {}:{} closed before the greeting", remote_ip_, remote_port_);
        report(session_event(SessionEvent::Kind::disconnected));
        co_return false;
    }
    connected_ = true;
    call_hook("on_connect", [&] { handler_->on_connect(); });
    reply(220, config_->banner);
    greeted_at_ = Clock::now();
    asio::co_spawn(executor_, watchdog(self), detail::log_exceptions(log_, "FTP session watchdog"));
    co_return true;
}

bool Connection::admit(CommandLine& parsed) {
    if (parsed.verb.empty()) {
        return false;  // empty lines are ignored
    }
    if (is_http_verb(parsed.verb)) {
        // A web browser or proxy on the FTP port: answer once and hang up.
        log_->info("HTTP request from {}:{}; closing", remote_ip_, remote_port_);
        reply(500, "This is an FTP server.");
        closing_ = true;
        return false;
    }
    if (parsed.has_nul) {
        reply(501, "Invalid character in command.");
        return false;
    }
    if (parsed.verb != "PASS") {
        auto decoded = decode_client_text(parsed.arg);
        if (!decoded) {
            reply(501, "Name is neither UTF-8 nor CP949.");
            return false;
        }
        parsed.arg = std::move(*decoded);
    }
    return true;
}

asio::awaitable<void> Connection::after_command(std::shared_ptr<Connection> self) {
    switch (after_) {
        case After::none: break;
        case After::close: closing_ = true; break;
        case After::failed_login: co_await answer_failed_login(); break;
        case After::start_tls: co_await begin_tls(); break;
        case After::transfer: start_pending_transfer(std::move(self)); break;
    }
    after_ = After::none;
}

asio::awaitable<void> Connection::answer_failed_login() {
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
}

asio::awaitable<void> Connection::begin_tls() {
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
        co_return;
    }
    const bool ok = co_await security_->upgrade_control(*this);
    if (!ok) {
        hard_close();
    }
}

void Connection::start_pending_transfer(std::shared_ptr<Connection> self) {
    if (pending_job_) {
        detail::TransferJob job = std::move(*pending_job_);
        pending_job_.reset();
        transfer_active_ = true;
        asio::co_spawn(executor_, run_transfer(self, std::move(job)),
                       detail::log_exceptions(log_, "FTP transfer"));
    }
}

asio::awaitable<void> Connection::end_session() {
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
    auto event = session_event(SessionEvent::Kind::disconnected);
    event.user = username_;
    report(event);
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

}  // namespace orvalis::ftp
