// The netlink notifications for real: a child process in a network
// namespace of its own (as root, or as an ordinary user in a user namespace
// of its own) adds an address to its loopback interface and takes it away
// again, and the notifier must call back for each. Nothing outside that
// namespace sees the addresses.

#include "platform/address_changes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace orvalis::platform {
namespace {

constexpr int kSkipped = 77;

// What the child tells the parent: its exit code and one line of text.
struct ChildResult {
    int code = -1;
    std::string message;
};

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Sets or clears IFF_UP on an interface (or an alias "lo:1").
bool set_up(int sock, const char* name, bool up, std::string& error) {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) {
        error = errno_text(std::string("SIOCGIFFLAGS ") + name);
        return false;
    }
    if (up) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    } else {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~IFF_UP);
    }
    if (::ioctl(sock, SIOCSIFFLAGS, &ifr) != 0) {
        error = errno_text(std::string("SIOCSIFFLAGS ") + name);
        return false;
    }
    return true;
}

bool add_alias_address(int sock, const char* alias, const char* address, std::string& error) {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, alias, IFNAMSIZ - 1);
    auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    sin->sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &sin->sin_addr);
    if (::ioctl(sock, SIOCSIFADDR, &ifr) != 0) {
        error = errno_text(std::string("SIOCSIFADDR ") + alias);
        return false;
    }
    return true;
}

// Counts the callbacks and lets the child wait for the next one.
class Calls {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        cv_.notify_all();
    }
    bool wait_beyond(int seen) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ > seen; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

// Runs in the child: its own network namespace, where loopback is down and
// has no address until the child brings it up.
int child_main(std::string& message) {
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        message = errno_text("no network namespace of our own (unshare)");
        return kSkipped;
    }
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        message = errno_text("socket");
        return 1;
    }
    // Loopback up first, and its own address with it, before listening.
    if (!set_up(sock, "lo", true, message)) return kSkipped;

    Calls calls;
    std::string error;
    auto notifier = AddressChangeNotifier::start([&calls](AddressEvent event) {
        if (event == AddressEvent::changed) calls.add();
    }, error);
    if (!notifier) {
        message = "no notifier: " + error;
        return 1;
    }

    int seen = calls.count();
    if (!add_alias_address(sock, "lo:1", "10.123.45.67", message)) return 1;
    if (!calls.wait_beyond(seen)) {
        message = "no notification for an added address";
        return 1;
    }
    seen = calls.count();
    // Taking the alias down removes its address.
    if (!set_up(sock, "lo:1", false, message)) return 1;
    if (!calls.wait_beyond(seen)) {
        message = "no notification for a removed address";
        return 1;
    }
    notifier.reset();
    ::close(sock);
    message = "ok";
    return 0;
}

ChildResult run_in_child() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {-1, errno_text("pipe")};
    const pid_t pid = ::fork();
    if (pid < 0) return {-1, errno_text("fork")};
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::alarm(60);  // a child that hangs ends by the signal
        std::string message;
        const int code = child_main(message);
        [[maybe_unused]] const ssize_t n = ::write(pipe_fds[1], message.data(), message.size());
        ::_exit(code);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char buf[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return {-1, "child ended by signal " + std::to_string(WTERMSIG(status)) + ": " + message};
    return {WEXITSTATUS(status), message};
}

TEST(AddressChangesNetlink, AnAddressAddedAndRemovedIsReported) {
    const ChildResult result = run_in_child();
    if (result.code == kSkipped) GTEST_SKIP() << result.message;
    EXPECT_EQ(result.code, 0) << result.message;
}

}  // namespace
}  // namespace orvalis::platform
