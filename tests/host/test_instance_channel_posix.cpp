// The POSIX side of the instance channel: a socket only its user can open,
// beside the single-instance key, a stale one replaced, a silent client
// dropped after the read limit, and another user turned away even where the
// file itself would let them in (the peer's user id is checked).

#include "test_instance_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

namespace orvalis::test {
namespace {

using namespace std::chrono_literals;
using platform::ask_running_instance;

std::filesystem::path socket_file(const std::filesystem::path& root, const std::string& name) {
    return root / (name + ".sock");
}

TEST_F(InstanceChannelTest, TheSocketLiesInTheSessionFolderForItsUserAlone) {
    const auto path = socket_file(root, name);
    {
        auto channel = listen([](const std::string&) { return std::string("tray"); });
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(InstanceChannelTest, AStaleSocketIsReplacedAnyOtherFileKept) {
    const auto path = socket_file(root, name);
    // What an instance that was killed leaves: a socket nobody listens on.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    {
        auto channel = listen([](const std::string&) { return std::string("shown"); });
        EXPECT_EQ(ask_running_instance(name, "show", 10s), "shown");
    }
    std::ofstream(path) << "not a socket";
    std::error_code ec;
    EXPECT_EQ(platform::InstanceChannel::listen(name, nullptr, ec), nullptr);
    EXPECT_TRUE(ec);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST_F(InstanceChannelTest, ASilentClientIsDroppedAfterTheReadLimitAndTheNextOneServed) {
    auto channel = listen([](const std::string&) { return std::string("tray"); }, 100ms);
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_file(root, name).c_str());
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Another start meanwhile waits its turn and gets its answer.
    EXPECT_EQ(ask_running_instance(name, "show", 30s), "tray");
    // The silent one was closed unanswered.
    char byte;
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);
    ::close(silent);
}

// Runs a Python client as the user "nobody": "refused" when it cannot
// connect, else "answer:" and what it read before the connection ended.
std::string ask_as_nobody(const std::filesystem::path& path) {
    const std::string script =
        "import socket,sys\n"
        "s=socket.socket(socket.AF_UNIX)\n"
        "try:\n"
        "    s.connect(sys.argv[1])\n"
        "except OSError:\n"
        "    sys.stdout.write('refused'); sys.exit()\n"
        "try:\n"
        "    s.sendall(b'show\\n'); s.settimeout(30); data=s.recv(64)\n"
        "except OSError:\n"
        "    data=b''\n"
        "sys.stdout.write('answer:' + data.decode())\n";
    const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c \"" +
                                script + "\" '" + path.string() + "' 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

TEST_F(InstanceChannelTest, AnotherUserIsTurnedAway) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    std::atomic<int> calls{0};
    auto channel = listen([&](const std::string&) {
        ++calls;
        return std::string("tray");
    });
    const auto path = socket_file(root, name);
    // The session folder keeps others out.
    EXPECT_EQ(ask_as_nobody(path), "refused");
    // And where the folder and the file would let them in, the instance
    // still closes the connection of a peer that is not its user.
    std::filesystem::permissions(root, std::filesystem::perms::all, std::filesystem::perm_options::replace);
    std::filesystem::permissions(path, std::filesystem::perms::all, std::filesystem::perm_options::replace);
    EXPECT_EQ(ask_as_nobody(path), "answer:");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(ask_running_instance(name, "show", 10s), "tray");
}

}  // namespace
}  // namespace orvalis::test
