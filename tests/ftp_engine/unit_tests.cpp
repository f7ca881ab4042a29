// Unit tests of the engine's pure functions: path resolution and
// confinement, listing lines, name decoding and command-line parsing.

#include "ftp/engine/authorizer.h"
#include "ftp/engine/command_line.h"
#include "ftp/engine/filesystem.h"
#include "ftp/engine/listing.h"
#include "ftp/engine/text_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace orvalis::ftp;

namespace {

// Keeps apart the folders of test processes that run at the same time.
const std::string& process_tag() {
    // A static local is filled once, at the first call, so all tests of this process get the same
    // tag while another process draws its own.
    static const std::string tag = std::to_string(std::random_device{}());
    return tag;
}

}  // namespace

TEST(NormalizeFtpPath, ResolvesDotsWithoutLeavingRoot) {
    struct Case {
        const char* cwd;
        const char* path;
        const char* expected;
    };
    // An empty path yields the current folder, and an absolute one ignores it. ".." at the root
    // stays there: from "/a/b" the first two of four ".." use up "b" and "a", the other two do
    // nothing, and "/x" remains. A drive prefix is an ordinary name, and a backslash does not
    // separate, so "a\..\b" is one name.
    const Case cases[] = {
        {"/", "", "/"},
        {"/", "a.pdf", "/a.pdf"},
        {"/jobs", "a.pdf", "/jobs/a.pdf"},
        {"/jobs", "/a.pdf", "/a.pdf"},
        {"/", "../x", "/x"},
        {"/a/b", "../../../../x", "/x"},
        {"/a", "./b/./c/", "/a/b/c"},
        {"/a", "b//c", "/a/b/c"},
        {"/a", "..", "/"},
        {"/", "C:/scan/a.pdf", "/C:/scan/a.pdf"},
        {"/", "a\\..\\b", "/a\\..\\b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_ftp_path(c.cwd, c.path), c.expected) << c.cwd << " + " << c.path;
    }
}

// Gives each test a fresh tree with "home", "home/sub" and "outside". Home lies one level below
// the base folder so that a real folder outside it exists for paths that try to leave.
class AbstractedFSTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own name is part of the folder name, so tests of this fixture do not meet in
        // one folder even when they run in parallel processes.
        base_ = fs::temp_directory_path() / ("ftp_engine_fs_" + process_tag() + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes what a run that ended early may have left; a folder that does not exist is no
        // error here.
        fs::remove_all(base_);
        home_ = base_ / "home";
        fs::create_directories(home_ / "sub");
        fs::create_directories(base_ / "outside");
    }
    void TearDown() override { fs::remove_all(base_); }
    fs::path base_, home_;
};

TEST_F(AbstractedFSTest, MapsFtpPathsUnderHome) {
    // The engine keeps local paths '/'-separated on every system.
    AbstractedFS afs(home_.generic_string(), nullptr);
    EXPECT_EQ(afs.ftp2fs("/"), home_.generic_string());
    // A relative path starts from the current FTP folder, which is "/" until set_cwd() changes it
    // below.
    EXPECT_EQ(afs.ftp2fs("a.pdf"), (home_ / "a.pdf").generic_string());
    EXPECT_EQ(afs.ftp2fs("../x"), (home_ / "x").generic_string());
    // set_cwd() takes an FTP path, not a local one: after "/sub" the same "a.pdf" maps to
    // home/sub/a.pdf.
    afs.set_cwd("/sub");
    EXPECT_EQ(afs.ftp2fs("a.pdf"), (home_ / "sub" / "a.pdf").generic_string());
    EXPECT_EQ(afs.fs2ftp((home_ / "sub" / "a.pdf").generic_string()), "/sub/a.pdf");
    EXPECT_EQ(afs.fs2ftp(home_.generic_string()), "/");
    // A local path outside home has no FTP name, and "/" is returned in its place, so the outside
    // location does not show.
    EXPECT_EQ(afs.fs2ftp((base_ / "outside").generic_string()), "/");
}

TEST_F(AbstractedFSTest, ValidpathConfinesToHome) {
    AbstractedFS afs(home_.string(), nullptr);
    // Windows lets only privileged users make symbolic links (wine none at
    // all); the link case is left out there.
    std::error_code link_ec;
    // With the error_code overload a refused link does not throw. The result is kept, because the
    // loop below uses it to decide whether the link case can be checked.
    fs::create_directory_symlink(base_ / "outside", home_ / "escape", link_ec);
    struct Case {
        fs::path path;
        bool inside;
    };
    // A path need not exist to be inside: "new/deeper/file" is never created. Dots are resolved
    // before the decision, so "sub/../a" is inside, while "sub/../../outside" leaves home although
    // its text begins with it. An empty path is refused.
    const Case cases[] = {
        {home_, true},
        {home_ / "sub", true},
        {home_ / "new" / "deeper" / "file", true},
        {home_ / "sub" / ".." / "a", true},
        {home_ / ".." / "x", false},
        {home_ / "sub" / ".." / ".." / "outside", false},
        {base_ / "outside", false},
        {base_ / "homeX", false},  // a sibling whose name starts like home
        {"/etc/passwd", false},
        {home_ / "escape" / "file", false},  // a symbolic link out of home
        {"", false},
    };
    for (const auto& c : cases) {
        // Without the link, "escape/file" would be just another path in home that does not exist
        // yet, like "new/deeper/file", and the expected refusal would be wrong.
        if (link_ec && c.path.filename() == "file" && c.path.parent_path().filename() == "escape") {
            continue;
        }
        EXPECT_EQ(afs.validpath(c.path.string()), c.inside) << c.path;
    }
}

TEST(ListLine, LsLongFormatWithSixMonthRule) {
    // The clock is passed in as 21 December 2026, 09:10, so the expected lines do not depend on
    // the day the test runs.
    const std::int64_t now = *parse_mdtm("20261221091000");
    FileFacts f;
    f.name = "a.pdf";
    f.size = 1234;
    f.mode = 0644;
    f.nlink = 1;
    f.mtime = now - 3600;  // recent: time of day
    EXPECT_EQ(format_list_line(f, now, true), "-rw-r--r--   1 owner    group        1234 Dec 21 08:10 a.pdf");
    // 200 days before 21 December is 4 June, more than half a year back. The year takes the place
    // of the time with an extra blank in front, as "2026" is one character shorter than "08:10",
    // and a one-digit day is padded as well.
    f.mtime = now - 200LL * 86400;  // older than six months: year
    EXPECT_EQ(format_list_line(f, now, true), "-rw-r--r--   1 owner    group        1234 Jun  4  2026 a.pdf");
    f.mtime = now + 86400;  // in the future: year
    EXPECT_EQ(format_list_line(f, now, true), "-rw-r--r--   1 owner    group        1234 Dec 22  2026 a.pdf");
    FileFacts d;
    d.name = "jobs";
    // The leading "d" comes from this flag: the mode 0755 holds permission bits alone.
    d.is_dir = true;
    d.mode = 0755;
    d.nlink = 2;
    d.size = 4096;
    // A time equal to now still counts as recent and shows the time of day.
    d.mtime = now;
    EXPECT_EQ(format_list_line(d, now, true), "drwxr-xr-x   2 owner    group        4096 Dec 21 09:10 jobs");
}

TEST(ListLine, EveryMonthInEnglish) {
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 0; m < 12; ++m) {
        FileFacts f;
        f.name = "x";
        // The month is padded to two digits, giving "20200115120000" for m = 0 and
        // "20201015120000" for m = 9.
        f.mtime = *parse_mdtm("2020" + std::string(m < 9 ? "0" : "") + std::to_string(m + 1) + "15120000");
        // Now is taken as one minute after the file's time, so all twelve lines use the recent
        // form with a time of day.
        const auto line = format_list_line(f, f.mtime + 60, true);
        EXPECT_NE(line.find(std::string(months[m]) + " 15 12:00 x"), std::string::npos) << line;
    }
}

TEST(MlsxLine, FactsFollowPermissions) {
    FileFacts f;
    f.name = "a.pdf";
    f.size = 5;
    f.mtime = *parse_mdtm("20261221093000");
    // Device and inode appear in hexadecimal, joined by a "g": 0x803 and 0x1a make "803g1a".
    f.dev = 0x803;
    f.ino = 0x1a;
    // The perm fact is drawn from the user's permissions and the kind of entry: for a file
    // "elradfmw" yields "rawdf", in an order of its own, and "elr" leaves just "r".
    EXPECT_EQ(format_mlsx_line(f, "elradfmw"), "type=file;size=5;modify=20261221093000;perm=rawdf;unique=803g1a; a.pdf");
    EXPECT_EQ(format_mlsx_line(f, "elr"), "type=file;size=5;modify=20261221093000;perm=r;unique=803g1a; a.pdf");
    // The same record turned into a folder loses its size fact, though size is still 5. Its
    // letters are mapped rather than filtered: "c" appears although the permissions given hold no
    // "c".
    f.is_dir = true;
    f.name = "jobs";
    EXPECT_EQ(format_mlsx_line(f, "elradfmw"), "type=dir;modify=20261221093000;perm=elcmdf;unique=803g1a; jobs");
}

TEST(Mdtm, RoundTripAndRejects) {
    EXPECT_EQ(format_mdtm(0), "19700101000000");
    EXPECT_EQ(*parse_mdtm("19700101000000"), 0);
    EXPECT_EQ(format_mdtm(*parse_mdtm("20261221093000")), "20261221093000");
    // A fraction of a second is accepted after the 14 digits.
    EXPECT_TRUE(parse_mdtm("20261221093000.123").has_value());
    // Refused are empty text, too few digits, a letter among the digits, month 13 and a trailing
    // "Z". A bad time gives an empty optional, not an exception.
    for (const char* bad : {"", "2026", "2026122109300x", "20261321093000", "20261221093000Z"}) {
        EXPECT_FALSE(parse_mdtm(bad).has_value()) << bad;
    }
}

TEST(QuotePath, DoublesQuotes) {
    // Quotes inside the path are doubled, but none are put around it: "/plain" comes back
    // unchanged, and the surrounding quotes are left to the caller.
    EXPECT_EQ(quote_path("/a\"b\"/c"), "/a\"\"b\"\"/c");
    EXPECT_EQ(quote_path("/plain"), "/plain");
}

TEST(TextCodec, Utf8PassesCp949IsDecoded) {
    const std::string utf8 = "\xEC\x8A\xA4\xEC\xBA\x94.pdf";  // "스캔.pdf"
    EXPECT_TRUE(is_valid_utf8(utf8));
    // Text that is valid UTF-8 passes through byte for byte. The CP949 reading applies to text
    // that fails that check, as the next name does.
    EXPECT_EQ(*decode_client_text(utf8), utf8);
    const std::string cp949 = "\xBD\xBA\xC4\xB5.pdf";  // "스캔.pdf" in CP949
    EXPECT_FALSE(is_valid_utf8(cp949));
    EXPECT_EQ(*decode_client_text(cp949), utf8);
    // UHC extension (beyond EUC-KR): "똠" is 0x8C 0x63 in CP949.
    EXPECT_EQ(*cp949_to_utf8("\x8C\x63"), "\xEB\x98\xA0");
    EXPECT_EQ(*decode_client_text("plain.txt"), "plain.txt");
}

TEST(TextCodec, RejectsWhatIsNeither) {
    // 0xFF occurs nowhere in UTF-8, 0xBD is a continuation byte with nothing to continue, and 0xC0
    // 0xAF is an overlong form of "/", which a strict decoder must refuse.
    for (const std::string& bad : {std::string("\xFF\xFF"), std::string("a\xBD"), std::string("\xC0\xAF")}) {
        EXPECT_FALSE(is_valid_utf8(bad));
    }
    // Bytes that fit neither encoding give no value at all, rather than a name with replacement
    // characters.
    EXPECT_FALSE(decode_client_text(std::string("\xFF\xFE\xFD")).has_value());
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
}

TEST(CommandLineParse, ForgivingSplit) {
    struct Case {
        std::string line;
        const char* verb;
        const char* arg;
    };
    // The verb is upper-cased, and Telnet bytes and blanks before it are dropped. Blanks before
    // the argument go as well, but trailing ones stay, since they may belong to a file name. Some
    // literals are split before "ABOR" because a hex escape takes in all hex digits that follow,
    // and "A" and "B" are such digits.
    const Case cases[] = {
        {"USER bob\r", "USER", "bob"},
        {"type i", "TYPE", "i"},
        {"TYPE A N", "TYPE", "A N"},
        {"NOOP", "NOOP", ""},
        {"STOR  two spaces.pdf", "STOR", "two spaces.pdf"},
        {"STOR name with trailing ", "STOR", "name with trailing "},
        {"\xFF\xF4\xFF\xF2" "ABOR\r", "ABOR", ""},
        {"\xF2" "ABOR", "ABOR", ""},
        {"\xFF\xFB\x01NOOP", "NOOP", ""},  // IAC WILL ECHO
        {"\xFFPASS secret", "PASS", "secret"},
        {"  PWD", "PWD", ""},
        {"", "", ""},
        // A tab ends the verb as a space does, and blanks of both kinds
        // between verb and argument are forgiven.
        {"PASS\tsecret", "PASS", "secret"},
        {"stor\ta b.pdf\r", "STOR", "a b.pdf"},
        {"USER \t bob", "USER", "bob"},
        {"PASS\t", "PASS", ""},
        {"PASS  two spaces", "PASS", "two spaces"},
        {"PASSsecret", "PASSSECRET", ""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_command_line(c.line);
        EXPECT_EQ(parsed.verb, c.verb) << c.line;
        EXPECT_EQ(parsed.arg, c.arg) << c.line;
        EXPECT_FALSE(parsed.has_nul);
    }
    // The length 8 is given explicitly; built from the literal alone, the string would end at the
    // zero byte and hold just "STOR a".
    EXPECT_TRUE(parse_command_line(std::string("STOR a\0b", 8)).has_nul);
}

TEST(CommandLineParse, LoggedFormMasksEveryPassLineAndEscapesClientText) {
    struct Case {
        std::string line;
        const char* logged;  // verb, blank, argument as log lines show them
    };
    // One star stands for each byte masked. "PASSsecret" parses as the verb "PASSSECRET" with no
    // argument, so its six stars come from the rest of the verb. In other commands control bytes
    // and bytes beyond ASCII become "\xNN", in the verb too. An empty argument leaves the blank
    // after the verb.
    const Case cases[] = {
        {"PASS secret", "PASS ******"},
        {"PASS\tsecret", "PASS ******"},
        {"PASSsecret", "PASS ******"},
        {"pass secret", "PASS ******"},
        {"PaSs secret  ", "PASS ********"},
        {"PASS  two spaces", "PASS **********"},
        {"PASS", "PASS "},
        {"PASS\xFF\xFE", "PASS **"},
        {"\xFFPASS secret", "PASS ******"},
        {"\xFF\xF4\xFF\xF2pass secret", "PASS ******"},
        {"STOR a\x1B[31m\x07.pdf", "STOR a\\x1B[31m\\x07.pdf"},
        {"USER \xC2\x9B" "bob\x7F", "USER \\xC2\\x9Bbob\\x7F"},
        {"X\x1B[2J", "X\\x1B[2J "},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_command_line(c.line);
        EXPECT_EQ(loggable_verb(parsed.verb) + " " + loggable_argument(parsed.verb, parsed.arg), c.logged) << c.line;
    }
    // What counts is that the verb begins with "PASS", which also catches a password run together
    // with it. "XPASS" and the shorter "PAS" do not qualify.
    for (const char* verb : {"PASS", "PASSSECRET", "PASS\xFF"}) {
        EXPECT_TRUE(carries_password(verb)) << verb;
    }
    for (const char* verb : {"PAS", "USER", "XPASS", ""}) {
        EXPECT_FALSE(carries_password(verb)) << verb;
    }
}

TEST(CommandLineParse, HttpVerbs) {
    for (const char* v : {"GET", "POST", "PUT", "HEAD", "CONNECT", "OPTIONS"}) {
        EXPECT_TRUE(is_http_verb(v)) << v;
    }
    // FTP commands must not be taken for HTTP, or a normal session would be treated as a stray web
    // request.
    for (const char* v : {"RETR", "STOR", "DELE", "LIST"}) {
        EXPECT_FALSE(is_http_verb(v)) << v;
    }
}

TEST(AuthorizerTable, UsersPermissionsAndOverrides) {
    const auto dir = fs::temp_directory_path() / ("ftp_engine_auth_" + process_tag());
    fs::create_directories(dir / "ro");
    Authorizer auth;
    auth.add_user("bob", "s3cret", dir.string(), "elradfmw", "Hi bob.", "Bye bob.");
    // A name already in the table is refused rather than replaced; the checks below still find bob
    // with his first home and messages.
    EXPECT_THROW(auth.add_user("bob", "x", dir.string()), std::invalid_argument);
    // The home folder must exist when the user is added, and the next line shows that an unknown
    // permission letter is refused with the same exception.
    EXPECT_THROW(auth.add_user("eve", "x", (dir / "missing").string()), std::invalid_argument);
    EXPECT_THROW(auth.add_user("eve", "x", dir.string(), "elrZ"), std::invalid_argument);
    EXPECT_EQ(auth.get_home_dir("bob"), dir.generic_string());
    EXPECT_EQ(auth.get_perms("bob"), "elradfmw");
    EXPECT_EQ(auth.get_msg_login("bob"), "Hi bob.");
    EXPECT_EQ(auth.get_msg_quit("bob"), "Bye bob.");
    // The permission is decided from the path's text and the table: "a.pdf" was never created.
    EXPECT_TRUE(auth.has_perm("bob", 'w', (dir / "a.pdf").string()));
    EXPECT_FALSE(auth.has_perm("bob", 'M'));
    // An unknown user has no permissions; the question is answered with false, not an exception.
    EXPECT_FALSE(auth.has_perm("nobody", 'r'));
    // Below "ro" the new letters replace bob's own. They reach deeper levels as well, so
    // "ro/x/a.pdf" loses "w", while files next to "ro" keep it.
    auth.override_perm("bob", (dir / "ro").string(), "elr", true);
    EXPECT_FALSE(auth.has_perm("bob", 'w', (dir / "ro" / "x" / "a.pdf").string()));
    EXPECT_TRUE(auth.has_perm("bob", 'w', (dir / "a.pdf").string()));
    fs::remove_all(dir);
}

// --- server lifecycle (real sockets on 127.0.0.1) ---

#include "ftp/engine/handler.h"
#include "ftp/engine/handler_config.h"
#include "ftp/engine/log_sink.h"
#include "ftp/engine/server.h"

#include <asio.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// An authorizer without users is enough: the server refuses to be built without one, but no test
// that uses this logs in.
std::shared_ptr<HandlerConfig> lifecycle_config() {
    auto config = std::make_shared<HandlerConfig>();
    config->authorizer = std::make_shared<Authorizer>();
    return config;
}

// Connects to 127.0.0.1:port and returns the first bytes received (the
// greeting), or "" when the connection fails or closes.
std::string greeting(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code ec;
    std::string out;
    socket.connect({asio::ip::address_v4::loopback(), port}, ec);
    if (!ec) {
        char buf[256];
        // One read suffices for a short greeting. If the connection was closed the error goes into
        // ec, n is 0 and the result stays empty.
        const std::size_t n = socket.read_some(asio::buffer(buf), ec);
        out.assign(buf, n);
    }
    return out;
}

}  // namespace

// A transfer command waits for its data connection as long as vsftpd's
// accept_timeout, not the far longer data timeout of a stalled transfer.
TEST(HandlerConfigDefaults, DataConnectionIsAwaitedAMinute) {
    const HandlerConfig config;
    EXPECT_EQ(config.accept_timeout, std::chrono::seconds(60));
    EXPECT_LT(config.accept_timeout, config.data_timeout);
}

TEST(ServerLifecycle, ListenReportsPortAndRefusesAPortInUse) {
    FTPServer first(lifecycle_config());
    // Port 0 lets the system choose a free port, so the test depends on no fixed number; the
    // chosen one is then used to provoke the clash.
    first.listen("127.0.0.1", 0);
    ASSERT_NE(first.port(), 0);
    EXPECT_EQ(first.address(), "127.0.0.1");
    FTPServer second(lifecycle_config());
    try {
        second.listen("127.0.0.1", first.port());
        FAIL() << "second listen on the same port succeeded";
    } catch (const std::system_error& e) {
        // The comparison with std::errc goes through the portable error condition, so the
        // differing system codes of Windows and POSIX both match.
        EXPECT_EQ(e.code(), std::errc::address_in_use);
    }
}

TEST(ServerLifecycle, CloseAllFromAnotherThreadEndsServe) {
    auto config = lifecycle_config();
    config->banner = "lifecycle";
    auto server = std::make_unique<FTPServer>(config);
    server->listen("127.0.0.1", 0);
    // The thread gets the plain pointer, not a reference to the unique_ptr: server.reset() below
    // changes the unique_ptr while this thread may still be running.
    std::thread loop([s = server.get()] { s->serve(); });
    // Receiving the greeting also proves that serve() is running before the close is tried.
    EXPECT_EQ(greeting(server->port()), "220 lifecycle\r\n");
    server->close_all();
    server->close_all();  // harmless the second time
    // The object may go before the loop thread is joined.
    server.reset();
    loop.join();
}

TEST(ServerLifecycle, CloseAllBeforeServeMakesServeReturn) {
    FTPServer server(lifecycle_config());
    server.listen("127.0.0.1", 0);
    // Read while the server still listens, since it is needed after the close.
    const auto port = server.port();
    server.close_all();
    server.serve();  // returns at once
    EXPECT_EQ(greeting(port), "");
}

// Holds the server thread in on_connect until the test opens the gate, as a
// hook stuck on a slow disk would.
struct HookGate {
    // Guards both flags; the condition variable announces a change of either.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};
// The server makes its handlers itself, so the gate cannot be handed to their constructor and is
// found through this pointer. It must be set before a client connects.
HookGate* hook_gate = nullptr;

class BlockingHandler : public FTPHandler {
public:
    using FTPHandler::FTPHandler;
    void on_connect() override {
        std::unique_lock lock(hook_gate->mutex);
        hook_gate->entered = true;
        hook_gate->changed.notify_all();
        // Waiting releases the mutex, so the test can take it to open the gate. The predicate
        // covers a gate that is already open and wake-ups without cause.
        hook_gate->changed.wait(lock, [] { return hook_gate->open; });
    }
};

TEST(ServerLifecycle, BoundedCloseReturnsWhileAHookHoldsTheServerThread) {
    HookGate gate;
    hook_gate = &gate;
    auto server = std::make_unique<FTPServer>(lifecycle_config(), FTPServer::handler<BlockingHandler>());
    server->listen("127.0.0.1", 0);
    const auto port = server->port();
    std::thread loop([s = server.get()] { s->serve(); });
    std::thread client([port] { greeting(port); });  // blocks until the server closes it
    {
        std::unique_lock lock(gate.mutex);
        // Without this wait the close could come before the hook is entered, find the server
        // thread free and succeed, which would test nothing.
        ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate.entered; }));
    }
    auto open_gate = [&] {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
        gate.changed.notify_all();
    };
    // The bounded close gives up, and dropping the server does not wait for
    // the busy thread either. (Run aside, so that a regression fails here
    // instead of hanging the run.)
    auto closing = std::async(std::launch::async, [&] {
        const bool closed = server->close_all_for(std::chrono::milliseconds(100));
        server.reset();
        return closed;
    });
    const bool returned = closing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The future of std::async waits for its task when destroyed. If the task is stuck, the gate
    // is opened so that the failed test can end.
    if (!returned) {
        open_gate();
    }
    ASSERT_TRUE(returned) << "close_all_for or the destructor waited for the busy server thread";
    // False reports that the 100 ms passed before the close was complete.
    EXPECT_FALSE(closing.get());
    open_gate();
    // Once the hook returns, the close that was asked for runs: the client's
    // connection ends and serve() returns.
    client.join();
    // The join must come before the test returns: the hook on that thread uses the gate, which is
    // a local variable here.
    loop.join();
    EXPECT_EQ(greeting(port), "");
}

TEST(ServerLifecycle, RequiresAnAuthorizer) {
    EXPECT_THROW(FTPServer(std::make_shared<HandlerConfig>()), std::invalid_argument);
}

namespace {

// Keeps the records the engine hands its sink, of the levels it asks for.
class RecordingSink final : public LogSink {
public:
    explicit RecordingSink(LogLevel lowest) : lowest_(lowest) {}
    bool wants(LogLevel level) const override { return level >= lowest_; }
    void log(LogLevel level, std::string_view source, std::string_view message) override {
        std::lock_guard lock(mutex_);
        // The views are copied into strings, because the text they refer to need not outlive the
        // call.
        records_.push_back({level, std::string(source), std::string(message)});
    }
    struct Record {
        LogLevel level;
        std::string source;
        std::string message;
    };
    // Returns a copy made under the lock, so the caller can walk through it without holding the
    // mutex.
    std::vector<Record> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    const LogLevel lowest_;
    std::mutex mutex_;
    std::vector<Record> records_;
};

// One session (connect, greeting, close) on a server whose records go to `sink`.
void run_one_session(std::shared_ptr<LogSink> sink) {
    auto config = lifecycle_config();
    config->log_sink = std::move(sink);
    FTPServer server(config);
    server.listen("127.0.0.1", 0);
    std::thread loop([&] { server.serve(); });
    // The text is not used; the call makes sure that a client was greeted before the server
    // closes.
    greeting(server.port());
    server.close_all();
    loop.join();
}

}  // namespace

// The engine writes through its caller's sink, names itself as the source,
// and hands over only the levels the sink wants.
TEST(ServerLog, RecordsGoToTheCallersSinkAtTheLevelsItWants) {
    auto sink = std::make_shared<RecordingSink>(LogLevel::info);
    run_one_session(sink);
    const auto records = sink->records();
    // An assertion that ends the test, because front() and back() on an empty vector are
    // undefined.
    ASSERT_FALSE(records.empty());
    // rfind() from position 0 matches at the start alone, which makes it a prefix test; the port
    // after the colon differs from run to run.
    EXPECT_EQ(records.front().message.rfind("FTP engine listening on 127.0.0.1:", 0), 0u) << records.front().message;
    EXPECT_EQ(records.back().message, "FTP engine stopped");
    for (const auto& r : records) {
        EXPECT_EQ(r.source, "ftp_engine");
        // The sink stores whatever it is handed, so a lower level here would mean that the engine
        // had not asked wants() first.
        EXPECT_GE(r.level, LogLevel::info) << r.message;
    }

    // The same session against a higher threshold: an ordinary connect and close gives no cause
    // for a warning, so nothing may arrive.
    auto quiet = std::make_shared<RecordingSink>(LogLevel::warning);
    run_one_session(quiet);
    EXPECT_TRUE(quiet->records().empty());
}
