#pragma once

// The SFTP server's places for client connections: at most `max_total` in
// all and `max_per_address` from one address, so that a flood of idle
// connections cannot use up the process's descriptors and threads. When all
// places are taken, a connection that has not logged in gives its place to
// the newcomer (as OpenSSH's MaxStartups keeps room for new clients), so
// such a flood cannot lock printers out either; logged-in sessions are never
// dropped for this.
//
// Threads: the accept thread takes places; each client's thread owns its
// ClientSlot, says through it when the client logged in and asks it whether
// its place was taken back. One mutex guards the bookkeeping.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace orvalis::sftp {

class ClientSlots;

// One connection's place, owned by the client's thread; destroying it gives
// the place back.
class ClientSlot {
public:
    ~ClientSlot();
    ClientSlot(const ClientSlot&) = delete;
    ClientSlot& operator=(const ClientSlot&) = delete;

    // The client has authenticated: from now on the place is never taken
    // back. False when it was taken back just before (the login must then
    // be refused and the connection ended).
    bool log_in();
    // The place went to a newcomer: the connection is to end now.
    bool dropped() const { return dropped_.load(); }
    const std::string& address() const { return address_; }

private:
    friend class ClientSlots;
    ClientSlot(std::shared_ptr<ClientSlots> owner, std::string address, std::string peer, std::uint64_t serial);

    const std::shared_ptr<ClientSlots> owner_;
    const std::string address_;  // the client's address
    const std::string peer_;     // "address:port", for log lines
    const std::uint64_t serial_;  // order of arrival
    bool logged_in_ = false;      // under the owner's mutex
    std::atomic<bool> dropped_{false};
};

class ClientSlots : public std::enable_shared_from_this<ClientSlots> {
public:
    ClientSlots(std::size_t max_total, std::size_t max_per_address);

    struct Admission {
        enum class Refusal { none, total, address };
        // The newcomer's place; null when it is refused.
        std::unique_ptr<ClientSlot> slot;
        Refusal refused = Refusal::none;
        // "address:port" of the connection that gave its place, if one did.
        std::string dropped_peer;
    };
    // A place for a connection from `address` ("address:port" in `peer`).
    // When all are taken, the connection that gives its place is one that
    // has not logged in, from the address holding the most of them (the
    // newcomer counted with its own), the oldest first: a flood from a few
    // addresses displaces itself rather than a printer that is logging in.
    // The work is bounded by max_total.
    Admission take(const std::string& address, const std::string& peer);

    // Places counted against the limits now.
    std::size_t in_use() const;

private:
    friend class ClientSlot;
    void release(ClientSlot* slot);
    ClientSlot* room_for(const std::string& address);

    const std::size_t max_total_;
    const std::size_t max_per_address_;
    mutable std::mutex mutex_;
    std::set<ClientSlot*> active_;
    // Places given to newcomers whose threads have not ended yet; bounded,
    // so that a flood cannot pile them up.
    std::set<ClientSlot*> leaving_;
    std::map<std::string, std::size_t> per_address_;
    std::uint64_t next_serial_ = 0;
};

}  // namespace orvalis::sftp
