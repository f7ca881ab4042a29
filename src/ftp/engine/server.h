#pragma once

// The FTP server: a listening socket and every session it accepted, all run
// by serve() on one thread (the server thread).
//
//   auto config = std::make_shared<HandlerConfig>();   // banner, authorizer ...
//   FTPServer server(config, FTPServer::handler<MyHandler>());
//   server.set_max_connections(10, 5);
//   server.listen("0.0.0.0", 2121);                    // throws std::system_error
//   std::thread t([&] { server.serve(); });
//   ...
//   server.close_all();                                // from any thread
//   t.join();

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvalis::ftp {

class Connection;
class FTPHandler;
struct HandlerConfig;

// Creates the handler of a new connection; an exception refuses it.
using HandlerFactory = std::function<std::unique_ptr<FTPHandler>(Connection&)>;

class FTPServer {
public:
    // An empty factory makes plain FTPHandler objects.
    explicit FTPServer(std::shared_ptr<const HandlerConfig> config, HandlerFactory factory = {});
    ~FTPServer();
    FTPServer(const FTPServer&) = delete;
    FTPServer& operator=(const FTPServer&) = delete;

    template <class Handler>
    static HandlerFactory handler() {
        return [](Connection& connection) -> std::unique_ptr<FTPHandler> {
            return std::make_unique<Handler>(connection);
        };
    }

    // 0 means no limit. A connection beyond the per-address limit gets 421
    // and is closed. When all `total` places are taken, a connection that
    // has not logged in gives its place to the newcomer (421 to it; see
    // Impl::room_for for which one); only when every session has logged in
    // does the newcomer get the 421.
    void set_max_connections(std::size_t total, std::size_t per_ip);

    // Binds and listens (SO_REUSEADDR; on Windows the port is taken exclusively). Port 0 picks a free port. Throws
    // std::system_error (e.g. with std::errc::address_in_use) on failure, and
    // std::runtime_error when the TLS certificate or key cannot be loaded.
    void listen(const std::string& address, std::uint16_t port, int backlog = 64);
    // The bound port and address; 0 and "" before listen().
    std::uint16_t port() const;
    std::string address() const;

    // Runs the server loop on the calling thread until close_all(). Returns
    // at once when close_all() already ran.
    void serve();

    // Closes the listener and every session (control and data sockets,
    // timers) and returns once all of them are closed. Callable from any
    // thread, any number of times; afterwards serve() returns.
    void close_all();
    // The same, waiting at most `limit`: false when the server thread did not
    // get to it in time (a hook still running), in which case it closes
    // everything as soon as it does.
    bool close_all_for(std::chrono::milliseconds limit);

    // Number of open control connections that hold a place (server thread,
    // or after serve()); those that gave theirs to a newcomer and are only
    // saying goodbye do not count.
    std::size_t connection_count() const;
    // Number of data-loop threads running now (any thread). They start with
    // long or parallel transfers and end after HandlerConfig's
    // data_thread_idle_limit without work.
    std::size_t data_thread_count() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace orvalis::ftp
