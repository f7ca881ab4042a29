// The connection table rendered as Windows netstat lines, from fixture
// kernel tables (POSIX) and from the live system (both systems; Windows
// reads the system's TCP tables).

#include "host_integration_support.h"
#include "platform/net_table.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace orvalis;
using namespace orvalis::hosttest;

namespace {

// Checks that the connection table comes out as exact netstat text: a blank line, the title, the
// column line, then fixed-width TCP rows. The POSIX tests read fixture directories and compare the
// whole text, so row order and spacing count as much as content. The live tests open real loopback
// sockets, ask the system which ports they got, and then search the rendered table for the rows
// those sockets must produce. The sockets have to stay open until the table has been read.
const std::string kHeader = "\nActive Connections\n\n  Proto  Local Address          Foreign Address        State\n";

#ifndef _WIN32
// The kernel's /proc/net/tcp format: POSIX only (Windows asks the system
// for a table of records, which tests/platform covers).
const fs::path kFixtures = ORVALIS_NETTABLE_FIXTURES;

TEST(NetTable, RendersFixtureTablesAsNetstatLines) {
    const auto table = platform::read_connection_table(kFixtures / "sample");
    // A failed read ends the test here with its error text, before the long comparison.
    ASSERT_TRUE(table.ok) << table.error;
    // Rows the kernel format does not describe (the text line, the bad
    // address) are left out.
    EXPECT_EQ(table.text, kHeader +
        "  TCP    0.0.0.0:21             0.0.0.0:0              LISTENING\n"
        "  TCP    127.0.0.1:8080         0.0.0.0:0              LISTENING\n"
        "  TCP    10.0.1.5:40000         192.168.0.2:2121       ESTABLISHED\n"
        "  TCP    127.0.0.1:54321        127.0.0.1:8080         TIME_WAIT\n"
        "  TCP    127.0.0.1:54322        127.0.0.1:8080         CLOSE_WAIT\n"
        "  TCP    127.0.0.1:54323        127.0.0.1:22           SYN_SENT\n"
        "  TCP    127.0.0.1:22           127.0.0.1:54324        UNKNOWN\n"
        "  TCP    [::]:22                [::]:0                 LISTENING\n"
        "  TCP    [::1]:8080             [::1]:50000            ESTABLISHED\n"
        "  TCP    [::ffff:127.0.0.1]:21  [::ffff:127.0.0.1]:50001 CLOSING\n"
        "  TCP    [fe80::1]:22           [fe80::2]:57344        FIN_WAIT_1\n");
}

TEST(NetTable, KernelStateNames) {
    // Numbers 3 and 12 share one name. 0, 13 and 255 lie outside the kernel's range and must give
    // UNKNOWN.
    const std::pair<int, const char*> states[] = {
        {1, "ESTABLISHED"}, {2, "SYN_SENT"},  {3, "SYN_RECEIVED"}, {4, "FIN_WAIT_1"},  {5, "FIN_WAIT_2"},
        {6, "TIME_WAIT"},   {7, "CLOSED"},    {8, "CLOSE_WAIT"},   {9, "LAST_ACK"},    {10, "LISTENING"},
        {11, "CLOSING"},    {12, "SYN_RECEIVED"}, {0, "UNKNOWN"},  {13, "UNKNOWN"},    {255, "UNKNOWN"},
    };
    for (const auto& [n, name] : states) EXPECT_STREQ(platform::tcp_state_name(n), name) << n;
}

TEST(NetTable, MissingTables) {
    // Without tcp6 (IPv6 disabled) the IPv4 rows still come.
    const auto v4 = platform::read_connection_table(kFixtures / "ipv4_only");
    ASSERT_TRUE(v4.ok) << v4.error;
    EXPECT_EQ(v4.text, kHeader +
        "  TCP    0.0.0.0:21             0.0.0.0:0              LISTENING\n"
        "  TCP    127.0.0.1:8080         0.0.0.0:0              LISTENING\n");
    // Without tcp there is no table.
    const auto none = platform::read_connection_table(kFixtures / "does-not-exist");
    EXPECT_FALSE(none.ok);
    // The error has to name the file that could not be read, not just the directory.
    EXPECT_NE(none.error.find("does-not-exist/tcp"), std::string::npos) << none.error;
    EXPECT_TRUE(none.text.empty());
}
#endif

// A TCP socket on the loopback address; closed with the object.
#ifdef _WIN32
struct Winsock {
    Winsock() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
};
struct Socket {
    explicit Socket(int family) {
        // A function-local static, so WSAStartup runs once, at the first Socket and before its
        // ::socket call, which would fail without it.
        static Winsock winsock;
        const SOCKET s = ::socket(family, SOCK_STREAM, 0);
        // SOCKET is unsigned, so INVALID_SOCKET is turned into -1 to let the same "fd < 0" test
        // work on both systems.
        fd = s == INVALID_SOCKET ? -1 : static_cast<int>(s);
    }
    ~Socket() {
        if (fd >= 0) ::closesocket(static_cast<SOCKET>(fd));
    }
    int fd;
};
#else
struct Socket {
    explicit Socket(int family) : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};
#endif

// Binds with port 0, left by the zeroed address, so the system picks a free port; getsockname then
// reads it back. Returns -1 if bind or listen fails.
int listen_v4(Socket& s) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.fd, 4) != 0) return -1;
    socklen_t len = sizeof a;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

std::string pad23(const std::string& s) { return s.size() < 23 ? s + std::string(23 - s.size(), ' ') : s + " "; }

TEST(NetTable, LiveListenerAndConnection) {
    Socket listener(AF_INET);
    const int port = listen_v4(listener);
    ASSERT_GT(port, 0);
    Socket client(AF_INET);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    // This succeeds although nothing calls accept: the system completes the handshake and keeps
    // the connection in the listener's backlog.
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    sockaddr_in me{};
    // The client was never bound, so its local port exists only after connect.
    socklen_t len = sizeof me;
    ::getsockname(client.fd, reinterpret_cast<sockaddr*>(&me), &len);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    const std::string local = "127.0.0.1:" + std::to_string(ntohs(me.sin_port));

    const auto table = platform::read_connection_table();
    ASSERT_TRUE(table.ok) << table.error;
    EXPECT_NE(table.text.find("  TCP    " + pad23(server) + pad23("0.0.0.0:0") + "LISTENING\n"), std::string::npos)
        << table.text;
    // Both ends of the connection, the accepted one not yet taken.
    EXPECT_NE(table.text.find("  TCP    " + pad23(local) + pad23(server) + "ESTABLISHED\n"), std::string::npos)
        << table.text;
    // The same connection seen from the server's end, with the two addresses swapped.
    EXPECT_NE(table.text.find("  TCP    " + pad23(server) + pad23(local) + "ESTABLISHED\n"), std::string::npos)
        << table.text;
}

TEST(NetTable, LiveIpv6Listener) {
    Socket s(AF_INET6);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // A missing IPv6 stack or loopback address skips the test; once the bind has worked, later
    // failures count as real ones.
    if (s.fd < 0 || ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    ASSERT_EQ(::listen(s.fd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len);
    const auto table = platform::read_connection_table();
    ASSERT_TRUE(table.ok) << table.error;
    EXPECT_NE(table.text.find("  TCP    " + pad23("[::1]:" + std::to_string(ntohs(a.sin6_port))) + pad23("[::]:0") +
                              "LISTENING\n"),
              std::string::npos)
        << table.text;
}

}  // namespace
