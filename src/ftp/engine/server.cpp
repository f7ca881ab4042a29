#include "server.h"

#include "authorizer.h"
#include "detail/connection.h"
#include "detail/server_impl.h"
#include "platform/listener.h"
#include "handler.h"

#include <algorithm>
#include <future>
#include <stdexcept>
#include <thread>

namespace orvalis::ftp {

using detail::tcp;
using detail::use_nothrow;

namespace detail {
// tls_layer.cpp: loads certificate and key into a shared asio::ssl::context.
std::shared_ptr<void> make_tls_context(const TLSSettings& settings);
}  // namespace detail

FTPServer::Impl::Impl(std::shared_ptr<const HandlerConfig> cfg, HandlerFactory f)
    : config(std::move(cfg)), factory(std::move(f)), log(std::make_shared<const detail::Log>(config->log_sink)) {}

FTPServer::Impl::~Impl() { stop_data_loops(); }

void FTPServer::Impl::start_data_loops() {
    // The threads themselves start when transfers need them (pick_data_loop),
    // so an idle server holds none.
    std::lock_guard lock(data_mutex);
    data_loops_running = true;
    data_loop_limit = config->data_threads != 0 ? config->data_threads
                                                : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

FTPServer::Impl::DataLoop* FTPServer::Impl::add_data_loop() {
    auto loop = std::make_unique<DataLoop>();
    if (!start_data_thread(*loop)) {
        return nullptr;
    }
    data_loops.push_back(std::move(loop));
    return data_loops.back().get();
}

bool FTPServer::Impl::start_data_thread(DataLoop& loop) {
    // A retired loop's run() returned when its work ran out, which left its
    // io_context stopped.
    loop.io.restart();
    loop.work.emplace(loop.io.get_executor());
    DataLoop* raw = &loop;
    try {
        loop.thread = std::thread([raw, this] {
            for (;;) {
                try {
                    raw->io.run();
                    break;
                } catch (const std::exception& e) {
                    log->error("FTP data loop: {}", e.what());
                }
            }
        });
    } catch (const std::system_error& e) {
        loop.work.reset();
        log->warn("No thread for another data loop: {}", e.what());
        return false;
    }
    loop.running = true;
    return true;
}

void FTPServer::Impl::stop_data_loops() {
    std::lock_guard lock(data_mutex);
    data_loops_running = false;
    for (auto& loop : data_loops) {
        loop->running = false;
        loop->work.reset();
    }
    for (auto& loop : data_loops) {
        if (loop->thread.joinable()) {
            loop->thread.join();
        }
    }
    data_loops.clear();
}

std::size_t FTPServer::Impl::data_thread_count() {
    std::lock_guard lock(data_mutex);
    return static_cast<std::size_t>(
        std::count_if(data_loops.begin(), data_loops.end(), [](const auto& loop) { return loop->running; }));
}

asio::io_context* FTPServer::Impl::pick_data_loop() {
    std::lock_guard lock(data_mutex);
    if (!data_loops_running) {
        return nullptr;
    }
    // Ties go round robin, so that successive transfers also spread out.
    const std::size_t n = data_loops.size();
    const std::size_t first = n == 0 ? 0 : next_data_loop++ % n;
    DataLoop* best = nullptr;
    DataLoop* retired = nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        DataLoop* loop = data_loops[(first + i) % n].get();
        if (!loop->running) {
            retired = retired != nullptr ? retired : loop;
        } else if (best == nullptr || loop->transfers < best->transfers) {
            best = loop;
        }
    }
    // Another thread only when every running one is busy: a retired loop's
    // again, else a new loop up to the limit.
    if (best == nullptr || best->transfers > 0) {
        if (retired != nullptr) {
            if (start_data_thread(*retired)) {
                best = retired;
            }
        } else if (n < data_loop_limit) {
            if (DataLoop* added = add_data_loop()) {
                best = added;
            }
        }
    }
    if (best == nullptr) {
        return nullptr;
    }
    ++best->transfers;
    return &best->io;
}

void FTPServer::Impl::data_loop_done(asio::io_context* io) {
    std::lock_guard lock(data_mutex);
    for (auto& loop : data_loops) {
        if (&loop->io == io && loop->transfers > 0) {
            if (--loop->transfers == 0) {
                loop->idle_since = std::chrono::steady_clock::now();
                if (!retire_pending && !closed) {
                    schedule_retirement(config->data_thread_idle_limit);
                }
            }
            return;
        }
    }
}

void FTPServer::Impl::schedule_retirement(std::chrono::steady_clock::duration after) {
    retire_pending = true;
    retire_timer.expires_after(after);
    retire_timer.async_wait([this](const std::error_code& ec) {
        retire_pending = false;
        if (!ec) {
            retire_idle_data_loops();
        }
    });
}

void FTPServer::Impl::retire_idle_data_loops() {
    if (closed) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::steady_clock::duration limit = config->data_thread_idle_limit;
    std::optional<std::chrono::steady_clock::duration> next;
    std::lock_guard lock(data_mutex);
    for (auto& loop : data_loops) {
        if (!loop->running || loop->transfers > 0) {
            continue;
        }
        const auto idle = now - loop->idle_since;
        if (idle < limit) {
            next = std::min(next.value_or(limit), limit - idle);
            continue;
        }
        // Nothing runs on the loop: every job given to it has been handed
        // back, and the last close a job posted there went before that. No
        // new job can come while this runs, since jobs are given out on this
        // thread, and once it is no longer running none will be. So run()
        // returns after whatever is still queued, at once.
        loop->running = false;
        loop->work.reset();
        loop->thread.join();
    }
    if (next) {
        schedule_retirement(*next);
    }
}

void FTPServer::Impl::register_connection(Connection* c, const std::string& ip) {
    connections.insert(c);
    ++per_ip[ip];
    c->serial_ = ++next_serial;
}

void FTPServer::Impl::give_up_place(Connection* c, const std::string& ip) {
    if (connections.erase(c) == 0) {
        return;
    }
    leaving.insert(c);
    auto it = per_ip.find(ip);
    if (it != per_ip.end() && --it->second == 0) {
        per_ip.erase(it);
    }
}

void FTPServer::Impl::unregister_connection(Connection* c, const std::string& ip) {
    if (leaving.erase(c) > 0) {
        return;  // its place was given up already
    }
    connections.erase(c);
    auto it = per_ip.find(ip);
    if (it != per_ip.end() && --it->second == 0) {
        per_ip.erase(it);
    }
}

Connection* FTPServer::Impl::room_for(const std::string& ip) {
    // Those leaving are bounded too, so that a flood cannot pile them up
    // (each is normally gone as soon as its 421 is written).
    if (leaving.size() >= std::max<std::size_t>(max_total, 1)) {
        return nullptr;
    }
    // One pass to count, one to choose: the work is bounded by max_total.
    std::map<std::string, std::size_t> not_logged_in;
    not_logged_in[ip] = 1;
    for (const Connection* c : connections) {
        if (!c->authenticated_) {
            ++not_logged_in[c->remote_ip_];
        }
    }
    Connection* victim = nullptr;
    std::size_t victim_count = 0;
    for (Connection* c : connections) {
        if (c->authenticated_) {
            continue;
        }
        const std::size_t count = not_logged_in[c->remote_ip_];
        if (victim == nullptr || count > victim_count || (count == victim_count && c->serial_ < victim->serial_)) {
            victim = c;
            victim_count = count;
        }
    }
    return victim;
}

void FTPServer::Impl::close_now() {
    closed = true;
    if (acceptor) {
        std::error_code ignored;
        acceptor->close(ignored);
    }
    // Copies: closing may end a connection's last reference later, never here,
    // but the sets must not change under the loops.
    std::vector<Connection*> open(connections.begin(), connections.end());
    open.insert(open.end(), leaving.begin(), leaving.end());
    for (Connection* c : open) {
        c->hard_close();
    }
    retire_timer.cancel();
    const std::vector<std::shared_ptr<tcp::socket>> refused(refusing.begin(), refusing.end());
    for (const auto& s : refused) {
        std::error_code ignored;
        s->close(ignored);
    }
    // Data sockets on the data loops are closed by handlers posted there;
    // wait till each running loop has run what was posted before this
    // barrier. Loops that are being stopped run everything before they end;
    // retired ones have nothing left to run.
    {
        std::lock_guard lock(data_mutex);
        for (auto& loop : data_loops) {
            if (data_loops_running && loop->running && loop->thread.get_id() != std::this_thread::get_id()) {
                std::promise<void> barrier;
                auto passed = barrier.get_future();
                asio::post(loop->io, [&barrier] { barrier.set_value(); });
                passed.wait();
            }
        }
    }
    work.reset();
}

asio::awaitable<void> FTPServer::Impl::refuse(std::shared_ptr<tcp::socket> socket, std::string reply) {
    // The 421 is written before the close, so the client sees why.
    refusing.insert(socket);
    asio::steady_timer timer(io);
    timer.expires_after(std::chrono::seconds(5));
    auto write_op = asio::async_write(*socket, asio::buffer(reply), use_nothrow);
    auto timer_op = timer.async_wait(use_nothrow);
    using namespace asio::experimental::awaitable_operators;
    co_await (std::move(write_op) || std::move(timer_op));
    std::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
    refusing.erase(socket);
}

void FTPServer::Impl::report_refusal(const tcp::socket& socket, const std::string& ip, SessionEvent::Limit limit,
                                     std::size_t maximum) {
    SessionEvent event;
    event.kind = SessionEvent::Kind::too_many_connections;
    event.peer = ip;
    std::error_code ec;
    event.peer_port = socket.remote_endpoint(ec).port();
    event.limit = limit;
    event.maximum = static_cast<unsigned>(maximum);
    log->event(event);
}

asio::awaitable<void> FTPServer::Impl::accept_loop() {
    while (!closed && acceptor && acceptor->is_open()) {
        auto [ec, socket] = co_await acceptor->async_accept(use_nothrow);
        if (closed || ec == asio::error::operation_aborted) {
            break;
        }
        if (ec) {
            // Out of descriptors and the like: pause instead of spinning.
            log->warn("Accept failed: {}", ec.message());
            asio::steady_timer pause(io);
            pause.expires_after(std::chrono::milliseconds(200));
            co_await pause.async_wait(use_nothrow);
            continue;
        }
        std::error_code peer_ec;
        auto peer = socket.remote_endpoint(peer_ec).address();
        if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
            peer = asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6());
        }
        const std::string ip = peer.to_string();
        const auto ip_it = per_ip.find(ip);
        const std::size_t from_ip = ip_it == per_ip.end() ? 0 : ip_it->second;
        if (max_per_ip != 0 && from_ip >= max_per_ip) {
            log->info("Connection from {} refused: {} connections from that address", ip, from_ip);
            report_refusal(socket, ip, SessionEvent::Limit::per_address, max_per_ip);
            asio::co_spawn(io, refuse(std::make_shared<tcp::socket>(std::move(socket)),
                                      "421 Too many connections from your address.\r\n"),
                           detail::log_exceptions(log, "FTP refusal"));
            continue;
        }
        if (max_total != 0 && connections.size() >= max_total) {
            // Full: connections that have not logged in make room for new
            // ones (as OpenSSH's MaxStartups keeps room for new clients), so
            // that a flood of idle connections cannot lock printers out.
            // Logged-in sessions are never dropped for this.
            Connection* victim = room_for(ip);
            if (victim == nullptr) {
                log->info("Connection from {} refused: {} connections open", ip, connections.size());
                report_refusal(socket, ip, SessionEvent::Limit::total, max_total);
                asio::co_spawn(io, refuse(std::make_shared<tcp::socket>(std::move(socket)),
                                          "421 Too many connections. Try again later.\r\n"),
                               detail::log_exceptions(log, "FTP refusal"));
                continue;
            }
            log->info("Server full ({} connections): closing {}:{}, not logged in, to make room for {}",
                      connections.size(), victim->remote_ip_, victim->remote_port_, ip);
            {
                auto event = victim->session_event(SessionEvent::Kind::too_many_connections);
                event.limit = SessionEvent::Limit::total;
                event.maximum = static_cast<unsigned>(max_total);
                victim->report(event);
            }
            victim->drop_for_room();
        }
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        connection->start();
    }
}

// ---------------------------------------------------------------------------

FTPServer::FTPServer(std::shared_ptr<const HandlerConfig> config, HandlerFactory factory) {
    if (!config || !config->authorizer) {
        throw std::invalid_argument("FTPServer needs a configuration with an authorizer");
    }
    impl_ = std::make_shared<Impl>(std::move(config), std::move(factory));
}

FTPServer::~FTPServer() {
    {
        // After a close_all_for() that ran out of time the server thread
        // closes everything once it is free; waiting here again would undo
        // that bound.
        std::lock_guard lock(impl_->state_mutex);
        if (impl_->close_posted && impl_->serving) {
            return;
        }
    }
    close_all();
}

void FTPServer::set_max_connections(std::size_t total, std::size_t per_ip) {
    impl_->max_total = total;
    impl_->max_per_ip = per_ip;
}

void FTPServer::listen(const std::string& address, std::uint16_t port, int backlog) {
    if (impl_->acceptor) {
        throw std::logic_error("FTPServer is already listening");
    }
    if (impl_->config->tls) {
        impl_->tls_context = detail::make_tls_context(*impl_->config->tls);
    }
    // Errors leave as std::system_error in the system category, so that
    // callers can compare them with std::errc (address_in_use ...).
    std::error_code ec;
    const auto addr = asio::ip::make_address(address, ec);
    if (ec) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "invalid address " + address);
    }
    const tcp::endpoint endpoint(addr, port);
    tcp::acceptor acceptor(impl_->io);
    auto check = [](const std::error_code& e, const char* what) {
        // "In use" carries its portable name, which Winsock's 10048 does not
        // match by itself.
        if (e == asio::error::address_in_use) {
            throw std::system_error(std::make_error_code(std::errc::address_in_use), what);
        }
        if (e) {
            throw std::system_error(std::error_code(e.value(), std::system_category()), what);
        }
    };
    acceptor.open(endpoint.protocol(), ec);
    check(ec, "socket");
    ec = platform::prepare_listener(static_cast<std::uintptr_t>(acceptor.native_handle()));
    check(ec, "setsockopt");
    acceptor.bind(endpoint, ec);
    check(ec, "bind");
    acceptor.listen(backlog, ec);
    check(ec, "listen");
    impl_->bound_port = acceptor.local_endpoint().port();
    impl_->bound_address = acceptor.local_endpoint().address().to_string();
    impl_->acceptor.emplace(std::move(acceptor));
    impl_->log->info("FTP engine listening on {}:{}", impl_->bound_address, impl_->bound_port.load());
}

std::uint16_t FTPServer::port() const { return impl_->bound_port; }

std::string FTPServer::address() const { return impl_->bound_address; }

std::size_t FTPServer::connection_count() const { return impl_->connections.size(); }

std::size_t FTPServer::data_thread_count() const { return impl_->data_thread_count(); }

void FTPServer::serve() {
    // The loop keeps its own reference: the FTPServer object may be dropped
    // while the loop still winds down on this thread.
    const std::shared_ptr<Impl> impl = impl_;
    {
        std::lock_guard lock(impl->state_mutex);
        if (impl->closed) {
            return;
        }
        if (!impl->acceptor) {
            throw std::logic_error("FTPServer::serve() before listen()");
        }
        impl->serving = true;
        // The guard keeps run() going until close_all() ran on this loop, so
        // a close posted from another thread is always executed.
        impl->work.emplace(impl->io.get_executor());
        impl->start_data_loops();
    }
    asio::co_spawn(impl->io, impl->accept_loop(), detail::log_exceptions(impl->log, "FTP accept loop"));
    for (;;) {
        try {
            impl->io.run();
            break;
        } catch (const std::exception& e) {
            impl->log->error("FTP server loop: {}", e.what());
        }
    }
    {
        std::lock_guard lock(impl->state_mutex);
        impl->serving = false;
        // A close_all() that posted just as run() returned still gets
        // executed, here under the lock that a direct close_all() takes.
        impl->io.restart();
        impl->io.poll();
    }
    // Every session has ended, so no transfer runs on the data loops.
    impl->stop_data_loops();
    impl->log->info("FTP engine stopped");
}

void FTPServer::close_all() { close_all_for(std::chrono::milliseconds::max()); }

bool FTPServer::close_all_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->state_mutex);
    if (impl_->io.get_executor().running_in_this_thread() || !impl_->serving) {
        // On the loop's own thread, or no loop runs: nobody else touches the
        // sockets, close them here.
        impl_->close_now();
        return true;
    }
    impl_->close_posted = true;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // Runs while serve() holds its own reference to the state; a handler
    // that serve() never got to is dropped with the loop, unrun.
    asio::post(impl_->io, [impl = impl_.get(), done] {
        impl->close_now();
        done->set_value();
    });
    lock.unlock();
    if (limit == std::chrono::milliseconds::max()) {
        finished.wait();
        return true;
    }
    return finished.wait_for(limit) == std::future_status::ready;
}

}  // namespace orvalis::ftp
