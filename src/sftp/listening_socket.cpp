/*
 * Listens on an IPv4 port and accepts one connection per call within a time limit. accept_for()
 * starts an asynchronous accept and runs the io_context on its own thread until the handler has
 * run or the time is up. The flags under the mutex tell close(), which may come from another
 * thread, whether to close the acceptor itself or to post that to the accepting thread. A new
 * connection leaves as a bare native handle, which the free functions here close or query.
 */
#include "sftp/listening_socket.h"

#include "platform/listener.h"
#include "sftp/native_socket.h"

#include <asio.hpp>

#include <cstdint>
#include <mutex>

namespace orvalis::sftp {

struct ListeningSocket::Impl {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    std::mutex mutex;
    bool accepting = false;  // an accept_for() is running the io_context
    // Set by close() and not cleared again, even by open(): from then on accept_for() answers
    // closed.
    bool closed = false;
    std::uint16_t port = 0;
};

ListeningSocket::ListeningSocket() : impl_(std::make_unique<Impl>()) {}

// Closes without the mutex, so no accept_for() may still be running: it would lose the Impl under
// its feet.
ListeningSocket::~ListeningSocket() {
    asio::error_code ec;
    impl_->acceptor.close(ec);
}

bool ListeningSocket::open(const std::string& address, std::uint16_t port, int backlog, std::string& error) {
    asio::error_code ec;
    const asio::ip::address_v4 addr = asio::ip::make_address_v4(address, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    const asio::ip::tcp::endpoint endpoint(addr, port);
    auto& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    // Address options must be set before bind() to count for it. Each step runs only if the one
    // before left ec clear.
    if (!ec) ec = platform::prepare_listener(static_cast<std::uintptr_t>(acceptor.native_handle()));
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(backlog, ec);
    if (ec) {
        error = ec.message();
        acceptor.close(ec);
        return false;
    }
    // For port 0 the system picks the number during bind(), so it is read back from the socket.
    const auto local = acceptor.local_endpoint(ec);
    if (ec) {
        error = ec.message();
        acceptor.close(ec);
        return false;
    }
    impl_->port = local.port();
    return true;
}

ListeningSocket::Accepted ListeningSocket::accept_for(std::chrono::milliseconds timeout) {
    Accepted result;
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        if (s.closed || !s.acceptor.is_open()) {
            result.status = Accepted::Status::closed;
            return result;
        }
        s.accepting = true;
    }

    asio::ip::tcp::socket peer(s.io);
    // The handler writes to this local and the accept to peer, so the handler must have run before
    // this function returns, also after a timeout.
    std::optional<asio::error_code> outcome;
    s.acceptor.async_accept(peer, [&outcome](const asio::error_code& ec) { outcome = ec; });
    // The previous run left the io_context stopped; without the restart run_for() would return at
    // once and the accept would look timed out.
    s.io.restart();
    s.io.run_for(timeout);
    if (!outcome) {
        // Timed out: cancel the accept and let its handler run.
        asio::error_code ec;
        s.acceptor.cancel(ec);
        s.io.restart();
        s.io.run();
    }

    bool closed_now = false;
    {
        std::lock_guard lock(s.mutex);
        s.accepting = false;
        closed_now = s.closed;
        // A close() that came after the io_context had finished running has posted work that
        // nobody runs any more, so the acceptor is closed here.
        if (s.closed && s.acceptor.is_open()) {
            asio::error_code ec;
            s.acceptor.close(ec);
        }
    }

    // Tested before closed_now: a connection that got in just as the time ran out or close() was
    // called is still handed over, not dropped.
    if (outcome && !*outcome) {
        asio::error_code ec;
        peer.set_option(asio::ip::tcp::no_delay(true), ec);
        const auto remote = peer.remote_endpoint(ec);
        // A peer that has already gone may have no address left to ask for.
        result.peer = ec ? std::string("unknown") : remote.address().to_string() + ":" + std::to_string(remote.port());
        result.native_handle = take_native_socket(peer, ec);
        if (ec) {
            result.status = Accepted::Status::error;
            result.error = ec.message();
            return result;
        }
        result.status = Accepted::Status::accepted;
        return result;
    }
    if (closed_now) {
        // A close and a timeout can both end the accept with operation_aborted; closed_now tells
        // them apart.
        result.status = Accepted::Status::closed;
    } else if (!outcome || *outcome == asio::error::operation_aborted) {
        result.status = Accepted::Status::timeout;
    } else {
        result.status = Accepted::Status::error;
        result.error = outcome->message();
    }
    return result;
}

std::optional<std::uint16_t> ListeningSocket::local_port(std::string& error) const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed || !impl_->acceptor.is_open()) {
        error = "socket is closed";
        return std::nullopt;
    }
    return impl_->port;
}

void ListeningSocket::close() {
    Impl& s = *impl_;
    std::lock_guard lock(s.mutex);
    if (s.closed) return;
    s.closed = true;
    if (s.accepting) {
        // The accepting thread owns the acceptor while it waits: close it
        // there, which ends the wait at once.
        asio::post(s.io, [&s] {
            // Runs inside accept_for(), which does not hold the mutex while it runs the
            // io_context, so this lock cannot block on its own thread.
            std::lock_guard inner(s.mutex);
            asio::error_code ec;
            s.acceptor.close(ec);
        });
    } else {
        asio::error_code ec;
        s.acceptor.close(ec);
    }
}

void close_native_socket(std::intptr_t handle) {
    if (handle < 0) return;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code ec;
    socket.assign(asio::ip::tcp::v4(), static_cast<asio::ip::tcp::socket::native_handle_type>(handle), ec);
    socket.close(ec);
}

std::size_t native_socket_bytes_waiting(std::intptr_t handle) {
    if (handle < 0) return 0;
    // FIONREAD on the handle as it is: no socket object of Asio's may take
    // over a socket that libssh owns.
    asio::detail::ioctl_arg_type waiting = 0;
    asio::detail::socket_ops::state_type state = 0;
    asio::error_code ec;
    const int rc = asio::detail::socket_ops::ioctl(static_cast<asio::detail::socket_type>(handle), state, FIONREAD,
                                                    &waiting, ec);
    return rc < 0 || ec ? 0 : static_cast<std::size_t>(waiting);
}

bool ListeningSocket::is_open() const {
    std::lock_guard lock(impl_->mutex);
    // False as soon as close() has set the flag, even if the accepting thread has yet to close the
    // acceptor.
    return !impl_->closed && impl_->acceptor.is_open();
}

}  // namespace orvalis::sftp
