#include "address_changes.h"

#include "thread_name.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

namespace orvalis::platform {
namespace {

// How long one wait for the socket lasts at most. A stop wakes the thread at
// once through its pipe; this only bounds a stop whose wake-up got lost.
constexpr int kPollMillis = 500;

std::string errno_text(const char* what, int err) {
    return std::string(what) + ": " + std::system_category().message(err);
}

class FileHandle {
public:
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// True for the messages that may move the LAN address: IPv4 addresses that
// come and go, and routes (the address shown is the source address of the
// default route, which can move to another interface without any address
// changing).
bool announces_change(const nlmsghdr* msg) {
    switch (msg->nlmsg_type) {
        case RTM_NEWADDR:
        case RTM_DELADDR:
        case RTM_NEWROUTE:
        case RTM_DELROUTE: return true;
        default: return false;
    }
}

// A netlink route socket subscribed to the IPv4 address and route groups,
// read on the notifier's own thread. The thread owns the socket's reads; the
// destructor only sets `stop_` and writes to the wake pipe.
class NetlinkNotifier final : public AddressChangeNotifier {
public:
    NetlinkNotifier(FileHandle socket, FileHandle wake_read, FileHandle wake_write, Callback on_change)
        : socket_(std::move(socket)),
          wake_read_(std::move(wake_read)),
          wake_write_(std::move(wake_write)),
          on_change_(std::move(on_change)),
          thread_([this] { run(); }) {}

    ~NetlinkNotifier() override {
        stop_ = true;
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(wake_write_.get(), &byte, 1);
        thread_.join();
    }

private:
    void run() {
        set_current_thread_name("address-notify");
        while (!stop_) {
            pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, kPollMillis);
            if (stop_) return;
            if (ready < 0) {
                if (errno == EINTR) continue;
                on_change_(AddressEvent::lost);
                return;
            }
            if (ready == 0 || !(fds[0].revents & (POLLIN | POLLERR))) continue;
            switch (drain()) {
                case Drained::nothing: break;
                case Drained::change: on_change_(AddressEvent::changed); break;
                case Drained::failed: on_change_(AddressEvent::lost); return;
            }
        }
    }

    enum class Drained { nothing, change, failed };

    // Reads every datagram that is waiting; one callback serves them all.
    Drained drain() {
        bool change = false;
        alignas(nlmsghdr) char buf[16384];
        for (;;) {
            sockaddr_nl from{};
            iovec iov{buf, sizeof buf};
            msghdr mh{};
            mh.msg_name = &from;
            mh.msg_namelen = sizeof from;
            mh.msg_iov = &iov;
            mh.msg_iovlen = 1;
            const ssize_t n = ::recvmsg(socket_.get(), &mh, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                if (errno == EINTR) continue;
                // The kernel dropped messages because the queue was full:
                // what was lost is unknown, so it counts as a change.
                if (errno == ENOBUFS) {
                    change = true;
                    continue;
                }
                return Drained::failed;
            }
            // Only the kernel speaks for the routing tables.
            if (from.nl_pid != 0) continue;
            // A datagram cut to the buffer still says that something changed.
            if (mh.msg_flags & MSG_TRUNC) {
                change = true;
                continue;
            }
            auto left = static_cast<unsigned>(n);
            for (auto* msg = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(msg, left); msg = NLMSG_NEXT(msg, left)) {
                if (announces_change(msg)) change = true;
            }
        }
        return change ? Drained::change : Drained::nothing;
    }

    FileHandle socket_;
    FileHandle wake_read_;
    FileHandle wake_write_;
    Callback on_change_;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: starts once everything above is in place
};

}  // namespace

std::unique_ptr<AddressChangeNotifier> AddressChangeNotifier::start(Callback on_change, std::string& error) {
    FileHandle sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (sock.get() < 0) {
        error = errno_text("netlink socket", errno);
        return nullptr;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        error = errno_text("netlink bind", errno);
        return nullptr;
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = errno_text("pipe", errno);
        return nullptr;
    }
    FileHandle wake_read(pipe_fds[0]);
    FileHandle wake_write(pipe_fds[1]);
    try {
        return std::make_unique<NetlinkNotifier>(std::move(sock), std::move(wake_read), std::move(wake_write),
                                                 std::move(on_change));
    } catch (const std::system_error& e) {  // no thread could be started
        error = e.what();
        return nullptr;
    }
}

}  // namespace orvalis::platform
