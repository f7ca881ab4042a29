#include "instance_channel.h"

#include "instance_channel_lines.h"
#include "single_instance_key.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <utility>

namespace orvalis::platform {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::error_code last_error() { return {errno, std::generic_category()}; }

// Beside the single-instance key: the same folder, the same user.
std::string socket_path(const std::string& name) {
    return std::filesystem::path(single_instance_native_key(name)).replace_extension(".sock").string();
}

bool make_address(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The other end of a connected Unix socket runs as this process's user.
bool peer_is_this_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Waits until `fd` is ready for `events`, the deadline passes (false) or
// `stop` (a pipe's read end, or -1) becomes readable (false).
bool wait_ready(int fd, short events, Clock::time_point deadline, int stop) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fds[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
        const int n = ::poll(fds, stop >= 0 ? 2 : 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (stop >= 0 && fds[1].revents) return false;
        return fds[0].revents != 0;
    }
}

// One line, without its end, read before the deadline; nothing when the
// peer closes, stays silent or sends more than the limit without a line end.
std::optional<std::string> read_line(int fd, Clock::time_point deadline, int stop) {
    detail::LineReader reader;
    char buffer[kInstanceMessageMax + 1];
    for (;;) {
        if (!wait_ready(fd, POLLIN, deadline, stop)) return std::nullopt;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return std::nullopt;
        switch (reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
            case detail::LineReader::State::more: break;
            case detail::LineReader::State::done: return reader.line();
            case detail::LineReader::State::too_long: return std::nullopt;
        }
    }
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline, int stop) {
    while (!data.empty()) {
        if (!wait_ready(fd, POLLOUT, deadline, stop)) return false;
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class PosixInstanceChannel final : public InstanceChannel {
public:
    PosixInstanceChannel(std::string path, int listener, int stop_read, int stop_write, Handler handler,
                         std::chrono::milliseconds read_limit)
        : path_(std::move(path)),
          listener_(listener),
          stop_read_(stop_read),
          stop_write_(stop_write),
          handler_(std::move(handler)),
          read_limit_(read_limit) {
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0) inode_ = st.st_ino;
        thread_ = std::thread([this] { serve(); });
    }

    ~PosixInstanceChannel() override {
        const char byte = 0;
        while (::write(stop_write_.get(), &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
        // Only the channel this instance made: never another one's file.
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
    }

private:
    void serve() {
        for (;;) {
            pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            const Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (client.get() < 0 || !peer_is_this_user(client.get())) continue;
            const auto request = read_line(client.get(), Clock::now() + read_limit_, stop_read_.get());
            if (!request) continue;
            const std::string answer = detail::wire_line(handler_ ? handler_(*request) : std::string());
            write_all(client.get(), answer, Clock::now() + read_limit_, stop_read_.get());
        }
    }

    std::string path_;
    ino_t inode_ = 0;
    Fd listener_;
    Fd stop_read_;
    Fd stop_write_;
    Handler handler_;
    std::chrono::milliseconds read_limit_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<InstanceChannel> InstanceChannel::listen(const std::string& name, Handler handler,
                                                         std::error_code& ec, std::chrono::milliseconds read_limit) {
    ec.clear();
    const std::string path = socket_path(name);
    sockaddr_un addr{};
    if (!make_address(path, addr)) {
        ec = std::make_error_code(std::errc::filename_too_long);
        return nullptr;
    }
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) {
        ec = last_error();
        return nullptr;
    }
    // A socket left behind by an instance that died; the caller holds the
    // guard, so no live instance listens on it. Anything else stays.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            ec = std::make_error_code(std::errc::file_exists);
            return nullptr;
        }
        ::unlink(path.c_str());
    }
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(listener.get(), 4) != 0) {
        ec = last_error();
        ::unlink(path.c_str());
        return nullptr;
    }
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        ec = last_error();
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<InstanceChannel>(
        new PosixInstanceChannel(path, listener.release(), stop[0], stop[1], std::move(handler), read_limit));
}

std::optional<std::string> ask_running_instance(const std::string& name, const std::string& request,
                                                std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    sockaddr_un addr{};
    if (!make_address(socket_path(name), addr)) return std::nullopt;
    const Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sock.get() < 0) return std::nullopt;
    while (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // A full backlog (the instance is answering other starts) is tried
        // again until the time is up; no listener at all ends it here.
        if (errno != EAGAIN && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Only this user's own instance hears the request.
    if (!peer_is_this_user(sock.get())) return std::nullopt;
    if (!write_all(sock.get(), detail::request_line(request), deadline, -1)) return std::nullopt;
    return read_line(sock.get(), deadline, -1);
}

}  // namespace orvalis::platform
