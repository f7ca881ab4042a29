#pragma once

// State shared by the server loop and its connections. Everything here except
// the members marked otherwise is touched only on the server thread.

#include "../handler_config.h"
#include "../server.h"
#include "asio_common.h"
#include "log.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace orvalis::ftp {

struct FTPServer::Impl {
    Impl(std::shared_ptr<const HandlerConfig> cfg, HandlerFactory f);
    ~Impl();

    void close_now();  // server thread (or no loop running)
    void register_connection(Connection* c, const std::string& ip);
    void unregister_connection(Connection* c, const std::string& ip);
    // When the server is full: the connection that gives its place to a
    // newcomer from `ip`, or null when none may (all logged in, or too many
    // still leaving). Only connections that have not logged in are chosen:
    // those of the address holding the most of them (the newcomer counted
    // with its own), the oldest first, so that a flood from a few addresses
    // displaces itself rather than a printer that is logging in.
    Connection* room_for(const std::string& ip);
    // Takes `c` out of the counts at once; it only says goodbye now.
    void give_up_place(Connection* c, const std::string& ip);
    asio::awaitable<void> accept_loop();
    asio::awaitable<void> refuse(std::shared_ptr<detail::tcp::socket> socket, std::string reply);
    // The event beside the log line of a connection refused for `limit`.
    void report_refusal(const detail::tcp::socket& socket, const std::string& ip, SessionEvent::Limit limit,
                        std::size_t maximum);
    // The loop a long transfer (or a TLS handshake) continues on: an idle
    // one, started now if there is none and the limit allows, else the one
    // with the fewest jobs, so parallel uploads get a core each while there
    // are enough loops; null when none can run. Server thread only; every
    // loop taken is handed back with data_loop_done().
    asio::io_context* pick_data_loop();
    void data_loop_done(asio::io_context* io);
    // Allows data loops (serve()); stop_data_loops() ends and joins them.
    void start_data_loops();
    void stop_data_loops();
    // Threads of data loops running now (any thread).
    std::size_t data_thread_count();

    std::shared_ptr<const HandlerConfig> config;
    HandlerFactory factory;
    detail::LogPtr log;
    std::size_t max_total = 0;
    std::size_t max_per_ip = 0;

    // Set by the TLS code in listen() when config->tls is present; the
    // asio::ssl::context shared by all connections.
    std::shared_ptr<void> tls_context;

    std::set<Connection*> connections;
    std::map<std::string, std::size_t> per_ip;
    // Connections that gave their place to a newcomer and are sending their
    // 421; counted by no limit, closed by close_now() like the others.
    std::set<Connection*> leaving;
    std::uint64_t next_serial = 0;  // order of arrival of the connections
    std::set<std::shared_ptr<detail::tcp::socket>> refusing;

    std::mutex state_mutex;  // guards serving / closed / close_posted between threads
    bool serving = false;
    bool closed = false;
    bool close_posted = false;  // a close is on its way to the server thread
    std::atomic<std::uint16_t> bound_port{0};
    std::string bound_address;

    // Declared after the members above: destroyed before them, so the
    // connections whose frames it destroys still find them. The acceptor,
    // the work guard, the data loops and the retirement timer below use it
    // and go before it (stop_data_loops() has ended the loops by then).
    asio::io_context io{1};
    std::optional<detail::tcp::acceptor> acceptor;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

    // Long transfers (past their first 256 KiB, which move on the server
    // thread) run on these loops, one thread each: parallel transfers use
    // several cores, each transfer's data stays hot in one core's cache, and
    // a slow disk holds up the server thread for at most those first bytes.
    // TLS handshakes of concurrent sessions run here too. Hooks and replies
    // stay on the server thread. A loop's thread starts when the loop is
    // first picked (up to data_loop_limit loops) and ends once the loop has
    // had no job for config->data_thread_idle_limit; a later pick starts it
    // again on the same io_context. The io_contexts themselves live until the
    // server ends, because closed sockets that were moved there may still
    // refer to them.
    struct DataLoop {
        asio::io_context io{1};
        std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
        std::thread thread;
        unsigned transfers = 0;  // transfers and handshakes on it; under data_mutex
        bool running = false;    // its thread runs and may be given jobs; under data_mutex
        std::chrono::steady_clock::time_point idle_since;  // transfers last fell to 0; under data_mutex
    };
    // Starts one more loop (data_mutex held); null when no thread can be had.
    DataLoop* add_data_loop();
    // Starts the thread of a new or retired loop (data_mutex held); false
    // when no thread can be had.
    bool start_data_thread(DataLoop& loop);
    // Server thread: ends the threads of loops idle past the limit and waits
    // again for the next one due.
    void retire_idle_data_loops();
    void schedule_retirement(std::chrono::steady_clock::duration after);
    std::mutex data_mutex;  // guards the data loop members below between threads
    bool data_loops_running = false;
    unsigned data_loop_limit = 0;
    std::vector<std::unique_ptr<DataLoop>> data_loops;
    std::size_t next_data_loop = 0;
    // Server thread only. Declared after io, so destroyed before it.
    asio::steady_timer retire_timer{io};
    bool retire_pending = false;  // retire_timer is waiting
};

}  // namespace orvalis::ftp
