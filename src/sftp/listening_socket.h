#pragma once

// The SFTP server's listening TCP socket (IPv4, address reuse on), with an
// accept that waits a bounded time. close() may be called from any thread;
// every other member belongs to the thread that accepts.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvalis::sftp {

class ListeningSocket {
public:
    struct Accepted {
        enum class Status { accepted, timeout, closed, error } status = Status::error;
        // The accepted connection's native socket, owned by the caller.
        std::intptr_t native_handle = -1;
        std::string peer;  // "address:port"
        std::string error;
    };

    ListeningSocket();
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    // Creates the socket (SO_REUSEADDR; on Windows the port is taken
    // exclusively), binds it and listens (backlog
    // `backlog`). Port 0 picks a free port.
    bool open(const std::string& address, std::uint16_t port, int backlog, std::string& error);
    // Waits up to `timeout` for one connection. The accepted socket has
    // TCP_NODELAY set: SSH sends many small packets and must not wait for
    // the acknowledgement of the previous one.
    Accepted accept_for(std::chrono::milliseconds timeout);
    // The bound port; nullopt with `error` set when it cannot be asked.
    std::optional<std::uint16_t> local_port(std::string& error) const;
    // Closes the socket; an accept that waits ends at once with `closed`.
    void close();
    bool is_open() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Closes a native socket handed out by accept_for().
void close_native_socket(std::intptr_t handle);

// Bytes that have arrived on a connected native socket and wait to be read
// (0 also when that cannot be asked).
std::size_t native_socket_bytes_waiting(std::intptr_t handle);

}  // namespace orvalis::sftp
