#pragma once

// Asio pieces shared by the engine's sources (never included by public headers).

#include "log/log_text.h"
#include "platform/socket_io.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <system_error>

namespace orvalis::ftp::detail {

using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Completion token for operations whose errors are expected: the error comes
// back as the first element of a tuple instead of an exception.
inline constexpr auto use_nothrow = asio::experimental::as_tuple(asio::use_awaitable);

struct IoResult {
    std::error_code ec;
    std::size_t bytes = 0;
};

// An IPv4 peer as itself, not in the IPv6-mapped form a dual-stack socket
// reports it in.
inline asio::ip::address unmapped(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    }
    return a;
}

// Moves an idle socket onto another io_context (a data loop).
inline bool rehome(tcp::socket& socket, asio::io_context& io) {
    std::error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) {
        return false;
    }
    const auto fd = socket.release(ec);
    if (ec) {
        return false;
    }
    socket = tcp::socket(io);
    socket.assign(protocol, fd, ec);
    return !ec;
}

// Puts `socket` in non-blocking mode for the synchronous calls that must
// not wait; asio's setter issues a system call each time, the getter none.
inline bool make_non_blocking(tcp::socket& socket) {
    std::error_code ec;
    if (!socket.non_blocking()) {
        socket.non_blocking(true, ec);
    }
    return !ec;
}

// Acknowledges what has arrived on `socket` now instead of after the delayed
// ACK timer. Called before waiting for more of an upload: a client whose
// socket uses Nagle's algorithm holds its last small write (the end of the
// file, a TLS close_notify) until everything before it is acknowledged, and
// the receiver's delayed ACK would otherwise stall each file by up to 40 ms.
inline void acknowledge_now(tcp::socket& socket) {
    platform::acknowledge_now(static_cast<std::uintptr_t>(socket.native_handle()));
}

// A byte stream to a client: plain TCP or TLS over TCP.
class Channel {
public:
    virtual ~Channel() = default;
    virtual asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer) = 0;
    // What can be read without waiting; `would_block` when nothing is at hand.
    virtual IoResult read_at_hand(asio::mutable_buffer buffer) {
        (void)buffer;
        return {asio::error::would_block, 0};
    }
    // Writes the whole buffer.
    virtual asio::awaitable<IoResult> write(asio::const_buffer buffer) = 0;
    // Orderly end: TLS close_notify (bounded by `timeout`), then TCP FIN.
    virtual asio::awaitable<void> shutdown(std::chrono::milliseconds timeout) = 0;
    // Immediate close; pending operations end with operation_aborted.
    virtual void close() = 0;
    virtual tcp::socket& socket() = 0;
    virtual bool secure() const { return false; }
    // Sends what the socket takes right now without waiting; returns how
    // many bytes went out (0 also for "not now" and for any error, which the
    // next asynchronous write then reports).
    virtual std::size_t try_write(asio::const_buffer buffer) {
        (void)buffer;
        return 0;
    }
    // Moves the connection onto `io` when nothing is pending on it; false
    // when this kind of channel stays where it is.
    virtual bool move_to(asio::io_context& io) {
        (void)io;
        return false;
    }
};

class PlainChannel final : public Channel {
public:
    explicit PlainChannel(tcp::socket socket) : socket_(std::move(socket)) {}

    asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer) override {
        auto [ec, n] = co_await socket_.async_read_some(buffer, use_nothrow);
        co_return IoResult{ec, n};
    }
    IoResult read_at_hand(asio::mutable_buffer buffer) override {
        if (!make_non_blocking(socket_)) {
            return {asio::error::would_block, 0};
        }
        std::error_code ec;
        const std::size_t n = socket_.read_some(buffer, ec);
        return {ec, n};
    }
    asio::awaitable<IoResult> write(asio::const_buffer buffer) override {
        auto [ec, n] = co_await asio::async_write(socket_, buffer, use_nothrow);
        co_return IoResult{ec, n};
    }
    asio::awaitable<void> shutdown(std::chrono::milliseconds) override {
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
    }
    void close() override {
        std::error_code ignored;
        socket_.close(ignored);
    }
    tcp::socket& socket() override { return socket_; }
    bool move_to(asio::io_context& io) override { return rehome(socket_, io); }
    std::size_t try_write(asio::const_buffer buffer) override {
        if (!make_non_blocking(socket_)) {
            return 0;
        }
        std::error_code ec;
        const std::size_t n = socket_.write_some(buffer, ec);
        return ec ? 0 : n;
    }

private:
    tcp::socket socket_;
};

// Logs an exception that escaped a spawned coroutine instead of dropping it.
template <class Log>
auto log_exceptions(Log log, const char* what) {
    return [log, what](std::exception_ptr e) {
        if (!e) {
            return;
        }
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            log->error("{}: {}", what, log_safe(ex.what()));
        } catch (...) {
            log->error("{}: unknown exception", what);
        }
    };
}

}  // namespace orvalis::ftp::detail
