// The port check thread: connection-table test, trial binds, the signals it
// emits and their order. Runs under a QCoreApplication; the results arrive
// queued on the main thread as they do in the tabs.

#include "../support/free_port.h"
#include "host_integration_support.h"
#include "platform/net_table.h"
#include "ui/tab_common.h"
#ifdef _WIN32
#include "platform/net_table_rows.h"
#endif

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace orvalis;
using namespace orvalis::hosttest;

namespace {

// Drives the port check thread through its whole decision and compares the signals it emits, in
// order, with the expected ones. A check first looks for the port in the connection table; only if
// no row there claims it does the thread try binding to the wildcard and the PC's own address.
// Tests replace the table and the address with sources of their own, which must be set before the
// thread starts, or leave the live ones in place. Since a table hit and a failed bind give the
// same result text, captured log lines show which of the two decided.
const std::string kInUse = "포트사용중!!";
// toStdString gives UTF-8, so these literals are compared byte for byte with the texts the thread
// sends.
const std::string kConfirmed = "확인됨";
const std::string kFailed = "포트확인실패";
const std::string kNeedsPrivileges = "권한필요!!";

struct Outcome {
    std::vector<std::string> events;  // "status:<text>" and "finished:<true|false>:<text>" in arrival order
    int finished_count = 0;
};

// Used both for recording and for the expected values, so the two cannot drift apart in format.
std::string finished_event(bool available, const std::string& message) {
    return std::string("finished:") + (available ? "true" : "false") + ":" + message;
}

// Starts the check, runs the event loop until its result arrives, then lets
// the thread end and delivers anything still queued, so a second emission
// would be counted.
Outcome run_check(PortCheckThread& thread) {
    Outcome out;
    QEventLoop loop;
    // Lives in the calling thread, so signals emitted by the worker are queued and the lambdas run
    // here, inside the event loop. That is why `out` needs no lock. Declared after `out` and
    // `loop`, it is destroyed first, which drops the connections before what they refer to goes
    // away.
    QObject receiver;
    QObject::connect(&thread, &PortCheckThread::status_update, &receiver,
                     [&](const QString& s) { out.events.push_back("status:" + s.toStdString()); });
    QObject::connect(&thread, &PortCheckThread::finished, &receiver, [&](bool available, const QString& message) {
        out.events.push_back(finished_event(available, message.toStdString()));
        ++out.finished_count;
        loop.quit();
    });
    // A guard against a hang, not a measure of speed.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    // Started only after both connections exist, so no early signal is lost. If the timer ends the
    // loop first, the outcome has no finished event and the comparison in the test fails.
    thread.start();
    loop.exec();
    thread.wait();
    // After wait() the worker can post nothing more, so this delivers the complete rest of its
    // signals to `receiver`.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return out;
}

// A TCP socket; closed with the object.
struct Socket {
    // The comma operator runs need_sockets() before ::socket, and its result is dropped; only the
    // handle is stored.
    Socket() : fd((orvalis_test::need_sockets(), ::socket(AF_INET, SOCK_STREAM, 0))) {}
    // Takes over an existing handle, such as one from accept, and closes it like its own.
    explicit Socket(orvalis_test::socket_handle s) : fd(s) {}
    ~Socket() { close(); }
    // Can be called early and again by the destructor: resetting fd keeps a handle number from
    // being closed twice, when it might already belong to another socket.
    void close() {
        if (fd != orvalis_test::kNoSocket) orvalis_test::close_socket(fd);
        fd = orvalis_test::kNoSocket;
    }
    orvalis_test::socket_handle fd;
};

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

int bound_port(orvalis_test::socket_handle fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Listens on 127.0.0.1 on a free port below the range of outgoing
// connections (whose local ports would show up in the connection table
// beside this one's); returns the port.
int listen_on_loopback(Socket& s) {
    int one = 1;
    ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    // Another program may take the port between free_port() and bind, so a failed bind is retried
    // with a new port. After 50 failures, or if listen fails, the result is -1.
    for (int i = 0; i < 50; ++i) {
        sockaddr_in a = loopback(orvalis_test::free_port());
        if (::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            return ::listen(s.fd, 4) == 0 ? bound_port(s.fd) : -1;
        }
    }
    return -1;
}

using orvalis_test::free_port;

// One row of a connection table, as the kernel's /proc/net/tcp has it.
struct Row {
    std::string local_ip;
    int local_port;
    std::string remote_ip;
    int remote_port;
    int state;  // kernel number: 1 ESTABLISHED, 6 TIME_WAIT, 10 LISTEN ...
};

#ifndef _WIN32
std::string kernel_endpoint(const std::string& ip, int port) {
    in_addr a{};
    ::inet_pton(AF_INET, ip.c_str(), &a);
    std::uint32_t word = 0;
    std::memcpy(&word, &a.s_addr, 4);  // printed by the kernel as a host-order number
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08X:%04X", word, port);
    return buf;
}
#endif

#ifdef _WIN32
// Windows' names of the kernel's state numbers the fixtures use.
const char* windows_state(int kernel_state) {
    switch (kernel_state) {
        case 1: return "ESTABLISHED";
        case 2: return "SYN_SENT";
        case 6: return "TIME_WAIT";
        case 8: return "CLOSE_WAIT";
        case 10: return "LISTENING";
        default: return "UNKNOWN";
    }
}

// A source giving `rows` as Windows' table of records renders them (the
// system's table has no file to stand in for it).
PortCheckThread::TableSource fixture_table(const fs::path&, const std::vector<Row>& rows) {
    // The text is built once and captured by value, so the source stays valid after `rows` is gone
    // and gives the same table on each call. The directory is not used here.
    std::string text = platform::detail::kNetstatHeading;
    for (const auto& r : rows)
        text += platform::detail::render_netstat_row(r.local_ip + ":" + std::to_string(r.local_port),
                                                     r.remote_ip + ":" + std::to_string(r.remote_port),
                                                     windows_state(r.state)) +
                "\n";
    return [text] { return platform::ConnectionTable{true, text, ""}; };
}
#else
// Writes a fixture tcp table into `dir` and returns a source reading it.
PortCheckThread::TableSource fixture_table(const fs::path& dir, const std::vector<Row>& rows) {
    std::string text =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    int slot = 0;
    for (const auto& r : rows) {
        char state[8];
        // The state column is two hex digits: 10 (LISTEN) becomes "0A" and 6 (TIME_WAIT) becomes
        // "06".
        std::snprintf(state, sizeof state, "%02X", r.state);
        text += "   " + std::to_string(slot++) + ": " + kernel_endpoint(r.local_ip, r.local_port) + " " +
                kernel_endpoint(r.remote_ip, r.remote_port) + " " + state +
                " 00000000:00000000 00:00000000 00000000     0        0 1 1 0000000000000000 100 0 0 10 0\n";
    }
    write_file(dir / "tcp", text);
    // Captures the path by value and reads the file at each call, so the real parser is exercised
    // too. Only "tcp" is written, which is enough, since a directory without "tcp6" still gives
    // the IPv4 rows.
    return [dir] { return platform::read_connection_table(dir); };
}
#endif

PortCheckThread::AddressSource address(const std::string& a) {
    return [a] { return a; };
}

class PortCheckTest : public ::testing::Test {
protected:
    HostEnv env;
    LogCapture log{"tab_common"};

    // The thread logs its "bind targets" line when it gets as far as binding, so the line's
    // absence shows that the table settled the matter.
    bool bind_attempted() const { return log.has_containing("bind targets"); }
};

TEST_F(PortCheckTest, LiveListenerIsFoundInTheTableWithoutAnyBind) {
    Socket listener;
    const int port = listen_on_loopback(listener);
    ASSERT_GT(port, 0);
    PortCheckThread check(port);  // the real kernel table
    check.set_address_source(address("127.0.0.1"));
    const Outcome out = run_check(check);
    EXPECT_EQ(out.events, std::vector<std::string>{finished_event(false, kInUse)});
    EXPECT_TRUE(log.has(spdlog::level::err, "Port " + std::to_string(port) + " found in netstat (already in use)"))
        << log.dump();
    // Binding to this port would fail as well and give the same event, so only the log proves that
    // the table found the listener.
    EXPECT_FALSE(bind_attempted()) << log.dump();
}

TEST_F(PortCheckTest, TableRowsDecideBeforeAnyBind) {
    // Free ports that the table claims: only the table test can say "in use".
    struct Case {
        const char* name;
        std::function<std::vector<Row>(int)> rows;
    };
    // Both ends of an established row count: in the last case the port appears only as the remote
    // one and is still reported in use.
    const Case cases[] = {
        {"listening", [](int p) { return std::vector<Row>{{"0.0.0.0", p, "0.0.0.0", 0, 10}}; }},
        {"established, local end", [](int p) { return std::vector<Row>{{"10.0.0.5", p, "10.0.0.9", 40000, 1}}; }},
        {"established, remote end only",
         [](int p) { return std::vector<Row>{{"10.0.0.5", 40000, "93.184.216.34", p, 1}}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = free_port();
        PortCheckThread check(port);
        check.set_table_source(fixture_table(env.root / c.name, c.rows(port)));
        check.set_address_source(address("127.0.0.1"));
        // A new capture for each round, so that a bind logged in one case is not held against the
        // next.
        LogCapture case_log("tab_common");
        const Outcome out = run_check(check);
        EXPECT_EQ(out.events, std::vector<std::string>{finished_event(false, kInUse)});
        EXPECT_FALSE(case_log.has_containing("bind targets")) << case_log.dump();
    }
}

TEST_F(PortCheckTest, TimeWaitAndOtherStatesAreLeftToTheBind) {
    const int port = free_port();
    PortCheckThread check(port);
    // The port appears as a local and as a remote end, in states 6, 8 and 2 (TIME_WAIT,
    // CLOSE_WAIT, SYN_SENT). None of these may count as in use, and as no socket really holds the
    // port, the bind succeeds.
    check.set_table_source(fixture_table(env.root, {{"127.0.0.1", port, "127.0.0.1", 50000, 6},
                                                    {"127.0.0.1", 50001, "127.0.0.1", port, 6},
                                                    {"127.0.0.1", port, "127.0.0.1", 50002, 8},
                                                    {"127.0.0.1", port, "127.0.0.1", 50003, 2}}));
    check.set_address_source(address("127.0.0.1"));
    const Outcome out = run_check(check);
    EXPECT_EQ(out.events, (std::vector<std::string>{"status:" + kConfirmed, finished_event(true, kConfirmed)}));
    EXPECT_TRUE(bind_attempted()) << log.dump();
    EXPECT_TRUE(log.has(spdlog::level::info, "Port " + std::to_string(port) + " is available")) << log.dump();
}

TEST_F(PortCheckTest, LiveTimeWaitPortIsConfirmedByTheBind) {
    // The side that closes first keeps TIME_WAIT: here the accepted socket,
    // whose local port is the listener's.
    Socket listener;
    const int port = listen_on_loopback(listener);
    ASSERT_GT(port, 0);
    {
        Socket client;
        sockaddr_in to = loopback(port);
        ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        Socket accepted(::accept(listener.fd, nullptr, nullptr));
        ASSERT_NE(accepted.fd, orvalis_test::kNoSocket);
        accepted.close();
        char buf[1];
        // Waits for the end of the stream before the block closes the client. Without it the
        // client could close first or at the same time, and TIME_WAIT might end up on the client's
        // port instead.
        ASSERT_EQ(::recv(client.fd, buf, 1, 0), 0);  // the FIN arrived
    }
    // Has to go before the table is polled: its LISTENING row would otherwise keep `other` true
    // until the loop gives up.
    listener.close();
    // The colon and the space enclose the whole number, so ":2121 " matches neither port 21210 nor
    // port 12121.
    const std::string needle = ":" + std::to_string(port) + " ";
    bool only_time_wait = false;
    // Polls up to 500 times with 10 ms between tries, about five seconds of waiting, because the
    // system finishes the close in its own time.
    for (int i = 0; i < 500 && !only_time_wait; ++i) {
        const auto table = platform::read_connection_table();
        ASSERT_TRUE(table.ok);
        bool seen = false, other = false;
        std::istringstream lines(table.text);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(needle) == std::string::npos) continue;
            (line.find("TIME_WAIT") != std::string::npos ? seen : other) = true;
        }
        // Needs at least one TIME_WAIT row and no row for the port in another state; a table
        // without the port does not count as settled.
        only_time_wait = seen && !other;
        if (!only_time_wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(only_time_wait) << "the connection did not settle in TIME_WAIT";

    PortCheckThread check(port);
    // No table source is set, so the check reads the live table with the TIME_WAIT row in it.
    check.set_address_source(address("127.0.0.1"));
    const Outcome out = run_check(check);
    EXPECT_EQ(out.events, (std::vector<std::string>{"status:" + kConfirmed, finished_event(true, kConfirmed)}));
}

TEST_F(PortCheckTest, PortNumberMatchesWholeNumbersOnly) {
    PortCheckThread probe(21);
    probe.set_table_source(fixture_table(env.root, {{"0.0.0.0", 121, "0.0.0.0", 0, 10},
                                                    {"0.0.0.0", 210, "0.0.0.0", 0, 10},
                                                    {"10.0.0.5", 40000, "10.0.0.9", 2121, 1},
                                                    {"10.0.0.5", 21, "10.0.0.9", 40001, 6}}));
    // 21 and 40001 occur only in the TIME_WAIT row, so they are not in use. 12, 1, 2 and 4000 are
    // mere beginnings of listed numbers such as 121 and 40000, and must not match. 2121 matches as
    // a remote end, 40000 as a local one.
    const std::pair<int, bool> cases[] = {{21, false},  {121, true}, {210, true}, {2121, true},
                                          {12, false},  {1, false},  {2, false},  {40000, true},
                                          {40001, false}, {4000, false}};
    for (const auto& [port, in_use] : cases) {
        // The thread is never started: the table test is called directly, so one object can be
        // given each port in turn.
        probe.port = port;
        EXPECT_EQ(probe.check_port_with_netstat(), in_use) << port;
    }
}

TEST_F(PortCheckTest, UnreadableTableLeavesTheDecisionToTheBind) {
    struct Case {
        const char* name;
        PortCheckThread::TableSource source;
        const char* warning;
    };
    // Two ways for a source to fail: returning a table that is not ok, and throwing. Both must end
    // in a logged warning and go on to the bind, not in a failed check.
    const Case cases[] = {
#ifndef _WIN32
        // (Windows asks the system for its table: there is no file to miss.)
        {"missing kernel table", [this] { return platform::read_connection_table(env.root / "none"); },
         "netstat 체크 실패: "},
#endif
        {"failing source", [] () -> platform::ConnectionTable { throw std::runtime_error("boom"); },
         "netstat 체크 실패: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture case_log("tab_common");
        PortCheckThread check(free_port());
        check.set_table_source(c.source);
        check.set_address_source(address("127.0.0.1"));
        const Outcome out = run_check(check);
        EXPECT_EQ(out.events, (std::vector<std::string>{"status:" + kConfirmed, finished_event(true, kConfirmed)}));
        EXPECT_TRUE(case_log.has_containing(c.warning)) << case_log.dump();
    }
}

TEST_F(PortCheckTest, BindFailureReportsThePortInUse) {
    Socket listener;
    const int port = listen_on_loopback(listener);
    ASSERT_GT(port, 0);
    PortCheckThread check(port);
    check.set_table_source(fixture_table(env.root, {}));  // the table knows nothing of it
    check.set_address_source(address("127.0.0.1"));
    const Outcome out = run_check(check);
    EXPECT_EQ(out.events, std::vector<std::string>{finished_event(false, kInUse)});
    EXPECT_TRUE(log.has_containing("Port " + std::to_string(port) + " in use on 0.0.0.0: ")) << log.dump();
}

// The lowest port an ordinary user may bind (Linux's default is 1024;
// Windows lets every user bind any port).
int unprivileged_port_start() {
#ifdef _WIN32
    return 0;
#endif
    std::ifstream in("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    // Stays 1024 if the file cannot be opened, since the extraction then leaves the variable
    // untouched.
    int start = 1024;
    in >> start;
    return start;
}

TEST_F(PortCheckTest, PrivilegedPortOfAnOrdinaryUserNeedsPrivilegesRatherThanInUse) {
    if (unprivileged_port_start() <= 21) GTEST_SKIP() << "this system lets every user bind port 21";
#ifndef _WIN32
    // The child process runs under uid 12345, so it passes over this branch and performs the check
    // itself; there is no endless restart.
    if (::geteuid() == 0) {
        // Root may bind it: run this same test again as an ordinary user.
        if (::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs setpriv";
        // The link is resolved here because inside the shell command /proc/self would mean another
        // process.
        const std::string exe = fs::read_symlink("/proc/self/exe").string();
        const std::string command = "setpriv --reuid=12345 --regid=12345 --clear-groups '" + exe +
                                    "' --gtest_filter=PortCheckTest.PrivilegedPortOfAnOrdinaryUserNeedsPrivileges"
                                    "RatherThanInUse";
        const int status = ::system(command.c_str());
        // system() returns a wait status, not an exit code, so it must be known to be a normal
        // exit before WEXITSTATUS means anything.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the run as uid 12345 failed (its output is above)";
        return;
    }
#endif
    PortCheckThread check(21);
    // An empty table: only the bind decides, even if something listens on 21.
    check.set_table_source([] { return platform::ConnectionTable{true, "", ""}; });
    check.set_address_source(address("127.0.0.1"));
    const Outcome out = run_check(check);
    EXPECT_EQ(out.events, std::vector<std::string>{finished_event(false, kNeedsPrivileges)});
    EXPECT_TRUE(log.has_containing("Port 21 on 0.0.0.0 needs privileges")) << log.dump();
    // A bind refused for lack of rights must not be logged as an occupied port either.
    EXPECT_FALSE(log.has_containing("in use")) << log.dump();
}

TEST_F(PortCheckTest, BindTargets) {
    struct Case {
        const char* name;
        PortCheckThread::AddressSource source;
        std::string targets;  // as logged
        bool available;
    };
    // The wildcard comes first and is listed once even when the address is itself 0.0.0.0. A text
    // that is no address, an empty one or a lookup that throws leaves the wildcard alone, and the
    // check can still succeed.
    const Case cases[] = {
        {"LAN address", address("127.0.0.1"), "0.0.0.0, 127.0.0.1", true},
        {"address unknown", address("알 수 없음"), "0.0.0.0", true},
        {"empty text", address(""), "0.0.0.0", true},
        {"wildcard", address("0.0.0.0"), "0.0.0.0", true},
        {"lookup fails", [] () -> std::string { throw std::runtime_error("no address"); }, "0.0.0.0", true},
        // An address this PC does not have cannot be bound.
        {"foreign address", address("192.0.2.1"), "0.0.0.0, 192.0.2.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture case_log("tab_common");
        const int port = free_port();
        PortCheckThread check(port);
        check.set_table_source(fixture_table(env.root, {}));
        check.set_address_source(c.source);
        const Outcome out = run_check(check);
        EXPECT_EQ(out.finished_count, 1);
        // Stops the test before back(), which is undefined on an empty vector.
        ASSERT_FALSE(out.events.empty());
        // The foreign address fails on its own bind, after the wildcard, and is reported with the
        // in-use text. Only the last event is compared here, as positive results have a status
        // event before it.
        EXPECT_EQ(out.events.back(), finished_event(c.available, c.available ? kConfirmed : kInUse));
        EXPECT_TRUE(case_log.has(spdlog::level::info, "Port " + std::to_string(port) + " bind targets: " + c.targets))
            << case_log.dump();
    }
}

TEST_F(PortCheckTest, StatusUpdateComesImmediatelyBeforeAPositiveResult) {
    PortCheckThread check(free_port());
    check.set_table_source(fixture_table(env.root, {}));
    check.set_address_source(address("127.0.0.1"));
    const Outcome out = run_check(check);
    EXPECT_EQ(out.events, (std::vector<std::string>{"status:" + kConfirmed, finished_event(true, kConfirmed)}));
    EXPECT_EQ(out.finished_count, 1);
}

TEST_F(PortCheckTest, OtherErrorsGiveCheckFailedOnce) {
    // All lie outside 1 to 65535. Cut to 16 bits, 65536 would become 0 and 70000 would become
    // 4464, both of which a bind could accept, so the check must not let them wrap. The single
    // expected event also shows that no status update precedes a failure.
    for (int port : {0, -1, 65536, 70000}) {
        SCOPED_TRACE(port);
        LogCapture case_log("tab_common");
        PortCheckThread check(port);
        check.set_table_source(fixture_table(env.root, {}));
        check.set_address_source(address("127.0.0.1"));
        const Outcome out = run_check(check);
        EXPECT_EQ(out.events, std::vector<std::string>{finished_event(false, kFailed)});
        EXPECT_TRUE(case_log.has_containing("Port check failed: ")) << case_log.dump();
    }
}

TEST_F(PortCheckTest, DefaultSourcesOnAFreePort) {
    // Neither source is replaced, so this run covers the live table and the thread's own address
    // lookup.
    PortCheckThread check(free_port());
    const Outcome out = run_check(check);
    EXPECT_EQ(out.finished_count, 1);
    EXPECT_EQ(out.events, (std::vector<std::string>{"status:" + kConfirmed, finished_event(true, kConfirmed)}))
        << log.dump();
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any test runs: the event loop and the queued signals in run_check depend
    // on it.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
