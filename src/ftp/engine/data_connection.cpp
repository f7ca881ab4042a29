// The data connections of a session: the passive port and its accept, the
// active connection to the client, and the commands that set them up
// (PORT, EPRT, PASV, EPSV) or drop them (ABOR).

#include "detail/command_helpers.h"
#include "detail/connection.h"
#include "platform/listener.h"
#include "platform/socket_io.h"

#include <array>
#include <random>

using namespace asio::experimental::awaitable_operators;

namespace orvalis::ftp {

using detail::Clock;
using detail::parse_number;
using detail::tcp;
using detail::unmapped;
using detail::use_nothrow;

namespace {

// Where passive listeners wait until a transfer command asks for their
// connection: an io_context that never runs. Where an event loop is woken by
// any of its sockets that becomes ready (Linux: epoll watches a socket from
// its opening), a client's connect to a port that nobody accepts on yet
// would wake the session's thread for nothing, and that wake-up is paid in
// the client's connect (measured in a VM: about 25 µs of every file's
// round). Never destroyed: sessions may close listeners during exit.
asio::io_context& parking_context() {
    static auto* context = new asio::io_context();  // threads of every server register here
    return *context;
}

}  // namespace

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
    pasv_accepting_ = false;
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
    // A TLS data connection is accepted on at once: clients such as curl
    // begin its handshake as soon as they are connected and send the
    // transfer command only once it is done (waiting for the command cost
    // curl 0.2 s per upload). A plain one waits for the transfer command.
    const bool accept_now = security_->data_protected();
    auto acceptor = !accept_now && platform::idle_sockets_wake_event_loop()
                        ? std::make_shared<tcp::acceptor>(parking_context().get_executor())
                        : std::make_shared<tcp::acceptor>(executor_);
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
    if (accept_now) {
        start_passive_accept();
    }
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

void Connection::start_passive_accept() {
    pasv_accepting_ = true;
    if (pasv_->get_executor() != executor_) {
        // Parked: the listener moves to the session's loop.
        std::error_code ec;
        const auto protocol = tcp::endpoint(local_addr_, 0).protocol();
        const auto native = pasv_->release(ec);
        auto live = std::make_shared<tcp::acceptor>(executor_);
        if (!ec) {
            live->assign(protocol, native, ec);
            if (ec) {
                platform::close_socket(static_cast<std::uintptr_t>(native));
            }
        }
        if (ec) {
            log_->warn("Passive port for {}:{} lost: {}", remote_ip_, remote_port_, ec.message());
            std::error_code ignored;
            pasv_->close(ignored);
            pasv_.reset();
            setup_ = DataSetup::passive_failed;
            return;
        }
        pasv_ = std::move(live);
    }
    asio::co_spawn(executor_, accept_passive(shared_from_this(), pasv_, pasv_generation_),
                   detail::log_exceptions(log_, "FTP passive accept"));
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
        data_wait_expired_ = result.index() != 0 && !closed_ && !abort_requested_;
        if (result.index() != 0 || std::get<0>(std::get<0>(result)) || closed_ || abort_requested_) {
            co_return nullptr;
        }
        socket.set_option(tcp::no_delay(true), ec);
        auto channel = co_await security_->wrap_data(*this, std::move(socket));
        co_return channel;
    }
    // From the transfer command on; a wake-up that brought no connection
    // does not start the wait again.
    if (setup_ == DataSetup::passive_waiting && !pasv_accepting_) {
        start_passive_accept();
    }
    const auto deadline = Clock::now() + config_->accept_timeout;
    while (setup_ == DataSetup::passive_waiting && !closed_ && !abort_requested_) {
        data_ready_.expires_at(deadline);
        auto [ec] = co_await data_ready_.async_wait(use_nothrow);
        if (!ec) {
            data_wait_expired_ = setup_ == DataSetup::passive_waiting && !closed_ && !abort_requested_;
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
// Data connection set-up

void Connection::cmd_PORT(const std::string& arg, const std::string&) {
    if (epsv_all_) {
        reply(501, "PORT not allowed after EPSV ALL.");
        return;
    }
    std::array<unsigned, 6> v{};
    std::size_t i = 0;
    std::string_view rest = arg;
    while (i < 6) {
        const auto comma = rest.find(',');
        auto n = parse_number(rest.substr(0, comma));
        if (!n || *n > 255) {
            break;
        }
        v[i++] = static_cast<unsigned>(*n);
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    if (i != 6 || rest.find(',') != std::string_view::npos) {
        reply(501, "Invalid PORT format.");
        return;
    }
    const asio::ip::address_v4 addr({static_cast<unsigned char>(v[0]), static_cast<unsigned char>(v[1]),
                                     static_cast<unsigned char>(v[2]), static_cast<unsigned char>(v[3])});
    const auto port = static_cast<std::uint16_t>(v[4] * 256 + v[5]);
    // Active connections go only to the client itself (no bounce attacks)
    // and never to a privileged port.
    if (!config_->permit_foreign_addresses && asio::ip::address(addr) != remote_addr_) {
        log_->warn("{}:{} PORT to foreign address {} refused", remote_ip_, remote_port_, addr.to_string());
        reply(501, "Rejected data connection to foreign address.");
        return;
    }
    if (!config_->permit_privileged_ports && port < 1024) {
        reply(501, "Rejected data connection to a privileged port.");
        return;
    }
    reset_data_setup();
    active_endpoint_ = tcp::endpoint(addr, port);
    setup_ = DataSetup::active;
    reply(200, "Active data connection established.");
}

void Connection::cmd_EPRT(const std::string& arg, const std::string&) {
    if (epsv_all_) {
        reply(501, "EPRT not allowed after EPSV ALL.");
        return;
    }
    if (arg.size() < 7) {
        reply(501, "Invalid EPRT format.");
        return;
    }
    const char d = arg[0];
    std::vector<std::string> parts;
    std::string cur;
    for (std::size_t i = 1; i < arg.size(); ++i) {
        if (arg[i] == d) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += arg[i];
        }
    }
    if (parts.size() != 3 || !cur.empty()) {
        reply(501, "Invalid EPRT format.");
        return;
    }
    std::error_code ec;
    const auto addr = asio::ip::make_address(parts[1], ec);
    const auto port = parse_number(parts[2]);
    if (ec || !port || *port == 0 || *port > 65535) {
        reply(501, "Invalid EPRT address or port.");
        return;
    }
    if ((parts[0] != "1" && parts[0] != "2") || (parts[0] == "1") != addr.is_v4()) {
        reply(522, "Network protocol not supported, use (1,2).");
        return;
    }
    if (!config_->permit_foreign_addresses && addr != remote_addr_) {
        log_->warn("{}:{} EPRT to foreign address {} refused", remote_ip_, remote_port_, addr.to_string());
        reply(501, "Rejected data connection to foreign address.");
        return;
    }
    if (!config_->permit_privileged_ports && *port < 1024) {
        reply(501, "Rejected data connection to a privileged port.");
        return;
    }
    reset_data_setup();
    active_endpoint_ = tcp::endpoint(addr, static_cast<std::uint16_t>(*port));
    setup_ = DataSetup::active;
    reply(200, "Active data connection established.");
}

void Connection::cmd_PASV(const std::string& arg, const std::string&) { handler_->ftp_PASV(arg); }

void Connection::cmd_EPSV(const std::string& arg, const std::string&) {
    std::string upper = arg;
    for (auto& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (upper == "ALL") {
        epsv_all_ = true;
        reply(200, "EPSV ALL command successful.");
        return;
    }
    // The protocol a client names must be the one it is connected with: a
    // passive port is opened only on the control connection's address.
    const char* own = local_addr_.is_v4() ? "1" : "2";
    if (!upper.empty() && upper != own) {
        reply(522, std::string("Network protocol not supported, use (") + own + ").");
        return;
    }
    handler_->ftp_EPSV(arg);
}

void Connection::cmd_ABOR(const std::string&, const std::string&) {
    if (transfer_active_) {
        abort_requested_ = true;
        close_active_data();
        reset_data_setup();
        reply(426, "Transfer aborted.");
        reply(226, "ABOR command successful.");
        return;
    }
    if (has_data_setup()) {
        reset_data_setup();
        reply(225, "ABOR command successful; data channel closed.");
        return;
    }
    reply(225, "No transfer to abort.");
}

}  // namespace orvalis::ftp
