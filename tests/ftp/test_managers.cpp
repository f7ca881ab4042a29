// The FTP and FTPS server managers driven directly, as the tabs and the tray
// drive them: run-state records, refusals, the port query and the repair
// that drops references without a stop.

#include "activity/event_sink.h"
#include "config/settings_manager.h"
#include "ftp/engine_log/session_events.h"
#include "ftp/ftp_handler.h"
#include "ftp/ftp_server.h"
#include "ftp/engine/server.h"
#include "ftp/ftps_server.h"
#include "../foundation/test_util.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using orvalis::SettingsManager;

namespace {

class ManagerTest : public orvalis::test::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        orvalis::testenv::set_env("PROGRAMDATA", root / "programdata");
        orvalis::testenv::set_env("XDG_DESKTOP_DIR", root / "Desktop");
        orvalis::testenv::set_env("APPDATA", root / "appdata");
        folder = (root / "recv").string();
        settings = std::make_unique<SettingsManager>("settings.json", exe_dir);
        for (const char* s : {"ftp", "ftps"}) {
            settings->set_setting(s, "enabled", true);
            settings->set_setting(s, "port", 0);
            settings->set_setting(s, "folder", folder);
            settings->set_setting(s, "username", "scan");
            settings->set_setting(s, "password", "pw");
        }
    }
    nlohmann::json saved() { return nlohmann::json::parse(read(settings->settings_file())); }
    bool file_exists() { return fs::exists(settings->settings_file()); }

    // Asks the network instead of the manager's own flags. The system completes a connection as
    // soon as a socket listens, so true proves a listener on the loopback address, not that a
    // server thread is already answering.
    static bool connectable(int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }

    std::string folder;
    // Held by pointer so that a test can replace the whole settings object before it builds a
    // manager.
    std::unique_ptr<SettingsManager> settings;
};

// Keeps what the servers report.
class RecordingSink final : public orvalis::activity::EventSink {
public:
    void report(const orvalis::activity::ServerEvent& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::vector<orvalis::activity::ServerEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<orvalis::activity::EventKind> kinds() const {
        std::vector<orvalis::activity::EventKind> out;
        for (const auto& e : events()) out.push_back(e.kind());
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<orvalis::activity::ServerEvent> events_;
};

TEST_F(ManagerTest, FtpStartAndStopRecordRunState) {
    orvalis::FTPServerManager ftp(*settings);
    EXPECT_FALSE(ftp.get_port());
    ASSERT_TRUE(ftp.start_server(false));
    ASSERT_TRUE(ftp.is_running());
    auto port = ftp.get_port();
    // The configured port is 0, so a positive number can only be the port that was actually bound.
    ASSERT_TRUE(port && *port > 0);
    EXPECT_TRUE(connectable(*port));
    EXPECT_TRUE(fs::is_directory(folder));
    auto tree = saved();
    EXPECT_EQ(tree["ftp"]["last_state"], true);
    EXPECT_EQ(tree["ftps"]["last_state"], false);
    EXPECT_EQ(tree["general"]["autostart"], true);
    EXPECT_EQ(tree["general"]["last_active_tab"], 0);

    // A second start while running is refused and writes nothing.
    const std::string before = read(settings->settings_file());
    EXPECT_FALSE(ftp.start_server(false));
    // Comparing the whole text also catches a rewrite of keys that this test does not look at one
    // by one.
    EXPECT_EQ(read(settings->settings_file()), before);

    ASSERT_TRUE(ftp.stop_server());
    EXPECT_FALSE(ftp.is_running());
    EXPECT_FALSE(ftp.get_port());
    EXPECT_FALSE(ftp.server);
    // The optional was copied before the stop, so the old number is still at hand after the
    // manager has dropped its own.
    EXPECT_FALSE(connectable(*port));
    tree = saved();
    EXPECT_EQ(tree["ftp"]["last_state"], false);
    // Stopping clears the section's last_state but leaves autostart as the start wrote it.
    EXPECT_EQ(tree["general"]["autostart"], true);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(ftp.stop_server());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" - WARNING - ftp_server - FTP server not running"), std::string::npos);
}

TEST_F(ManagerTest, FtpsStartRecordsTabOneAndStopKeepsGeneralKeys) {
    // Set to true beforehand, so that the false values found after the FTPS start must have been
    // written by that start and cannot be mere defaults.
    settings->set_setting("ftp", "last_state", true);
    settings->set_setting("sftp", "last_state", true);
    orvalis::FTPSServerManager ftps(*settings);
    ASSERT_TRUE(ftps.start_server(false));
    auto tree = saved();
    EXPECT_EQ(tree["ftp"]["last_state"], false);
    EXPECT_EQ(tree["ftps"]["last_state"], true);
    EXPECT_EQ(tree["sftp"]["last_state"], false);
    EXPECT_EQ(tree["general"]["autostart"], true);
    EXPECT_EQ(tree["general"]["last_active_tab"], 1);
    // Both values differ from what the start wrote (tab 1, autostart true), so a stop that wrote
    // them again would show up.
    settings->set_setting("general", "last_active_tab", 2);
    settings->set_setting("general", "autostart", false);
    ASSERT_TRUE(ftps.stop_server());
    tree = saved();
    EXPECT_EQ(tree["ftps"]["last_state"], false);
    EXPECT_EQ(tree["general"]["autostart"], false);
    EXPECT_EQ(tree["general"]["last_active_tab"], 2);
}

TEST_F(ManagerTest, SaveServerStateOffLeavesRunStateAlone) {
    settings->set_setting("general", "save_server_state", false);
    orvalis::FTPServerManager ftp(*settings);
    ASSERT_TRUE(ftp.start_server(false));
    ASSERT_TRUE(ftp.stop_server());
    // The file exists only through the start-up shortcut's own save.
    for (const auto& tree : {saved(), nlohmann::json(settings->snapshot())}) {
        // This value would be false after the stop in any case. The autostart check is the telling
        // one: a recorded start would have set it to true, and a stop does not set it back.
        EXPECT_EQ(tree["ftp"]["last_state"], false);
        EXPECT_EQ(tree["general"]["autostart"], false);
        EXPECT_EQ(tree["general"]["last_active_tab"], 0);
    }
}

struct Refusal {
    const char* name;
    const char* section;
    const char* key;
    nlohmann::ordered_json value;
    const char* line;
    // The reason of the server_start_failed event.
    const char* reason;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name instead of a byte
// dump of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusalTest : public ManagerTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, StartRefusedWithoutSideEffects) {
    const auto& p = GetParam();
    settings->set_setting(p.section, p.key, p.value);
    std::unique_ptr<orvalis::FtpManagerBase> m;
    if (std::string(p.section) == "ftp") m = std::make_unique<orvalis::FTPServerManager>(*settings);
    else m = std::make_unique<orvalis::FTPSServerManager>(*settings);
    auto sink = std::make_shared<RecordingSink>();
    m->set_event_sink(sink);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(m->start_server(false));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(p.line), std::string::npos) << out;
    const auto events = sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].detail, orvalis::activity::EventDetail{orvalis::activity::ServerStartFailed{p.reason}});
    EXPECT_EQ(events[0].peer, "");
    EXPECT_FALSE(m->is_running());
    // Credentials are checked after the folder and its shortcut were made
    // (whose step saves the settings); the earlier refusals touch nothing.
    if (std::string(p.key) != "password") {
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(file_exists());
    } else {
        EXPECT_EQ(saved()["ftps"]["last_state"], false);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        Refusal{"FtpDisabled", "ftp", "enabled", false, "FTP server is disabled in settings, not starting",
                "서버를 시작하지 못했습니다. 자세한 내용은 로그를 확인하세요."},
        Refusal{"FtpNoFolder", "ftp", "folder", "", "FTP 폴더가 지정되지 않았습니다. 설정에서 폴더를 지정해주세요.",
                "저장 폴더가 지정되지 않았습니다."},
        Refusal{"FtpsDisabled", "ftps", "enabled", false, "FTPS server is disabled in settings, not starting",
                "서버를 시작하지 못했습니다. 자세한 내용은 로그를 확인하세요."},
        Refusal{"FtpsNoFolder", "ftps", "folder", "", "FTPS 폴더가 지정되지 않았습니다. 설정에서 폴더를 지정해주세요.",
                "저장 폴더가 지정되지 않았습니다."},
        Refusal{"FtpsNoPassword", "ftps", "password", "",
                "FTPS 서버 시작 실패: 사용자명(scan)과 비밀번호가 필요합니다", "사용자명과 비밀번호는 필수입니다."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerTest, DisabledFtpsStillMakesItsCertificate) {
    settings->set_setting("ftps", "enabled", false);
    orvalis::FTPSServerManager ftps(*settings);
    EXPECT_EQ(ftps.cert_dir, root / "appdata" / "OrvalisScanUtility" / "certificates");
    EXPECT_FALSE(ftps.start_server(false));
    // Looked at only after the refused start, so the test does not care whether the constructor or
    // start_server made the files.
    EXPECT_TRUE(fs::exists(ftps.cert_file));
    EXPECT_TRUE(fs::exists(ftps.key_file));
}

TEST_F(ManagerTest, FailedSaveStillStartsTheServer) {
    // Settings beside the "executable", whose folder then turns into a file:
    // every save fails.
    write(exe_dir / "settings.json", "{}");
    // The new object does not take over the fixture's values, which were never saved. The loop
    // below therefore sets what a start needs, with anonymous access in place of a user name and
    // password.
    settings = std::make_unique<SettingsManager>("settings.json", exe_dir);
    // Only the first element spells out its type; the braced ones after it are converted to that
    // pair.
    for (auto [k, v] : {std::pair<const char*, nlohmann::ordered_json>{"enabled", true}, {"port", 0},
                        {"folder", folder}, {"allow_anonymous", true}})
        settings->set_setting("ftp", k, v);
    // A path below a regular file cannot be opened by any user, so the saves fail even for root,
    // whom permission bits would not stop.
    fs::remove_all(exe_dir);
    write(exe_dir, "not a folder");
    orvalis::FTPServerManager ftp(*settings);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ftp.start_server(false));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("❌ FTP 서버 설정 저장 실패! 권한 문제일 가능성 있음"), std::string::npos) << out;
    EXPECT_TRUE(ftp.is_running());
    // The run state is still kept in memory when it cannot reach the disk.
    EXPECT_EQ(settings->get_setting("ftp", "last_state"), true);
    EXPECT_TRUE(ftp.stop_server());
}

TEST_F(ManagerTest, DroppedReferencesKeepOldListenerAndNextStartReportsPortInUse) {
    orvalis::FTPServerManager ftp(*settings);
    ASSERT_TRUE(ftp.start_server(false));
    // Copied now, because the manager loses its server a few lines further down.
    const int port = *ftp.get_port();
    auto old_server = ftp.server;  // the test keeps it only to close it at the end
    // What the tray's repair does: reset the flag, drop the references.
    ftp.running = false;
    ftp.server.reset();
    ftp.server_thread.reset();
    EXPECT_TRUE(connectable(port));
    // Port 0 would give the second start another free port and hide the conflict, so the occupied
    // number is set explicitly.
    settings->set_setting("ftp", "port", port);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ftp.start_server(false));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FTP 서버 시작 실패: 포트 " + std::to_string(port) +
                       "가 이미 사용 중입니다. 다른 포트를 사용하세요."),
              std::string::npos)
        << out;
    // The manager no longer refers to this server, so its own stop could not close the listener.
    old_server->close_all();
}

TEST_F(ManagerTest, AFailedListenReportsTheReasonTheTabShows) {
    orvalis::FTPServerManager first(*settings);
    ASSERT_TRUE(first.start_server(false));
    const int port = *first.get_port();
    for (const char* section : {"ftp", "ftps"}) {
        SCOPED_TRACE(section);
        settings->set_setting(section, "port", port);
        std::unique_ptr<orvalis::FtpManagerBase> m;
        if (std::string(section) == "ftps") m = std::make_unique<orvalis::FTPSServerManager>(*settings);
        else m = std::make_unique<orvalis::FTPServerManager>(*settings);
        auto sink = std::make_shared<RecordingSink>();
        m->set_event_sink(sink);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(m->start_server(false));
        testing::internal::GetCapturedStdout();
        const auto events = sink->events();
        ASSERT_EQ(events.size(), 1u);
        const std::string reason = "포트 " + std::to_string(port) + "을(를) 다른 프로그램이 사용 중입니다.";
        EXPECT_EQ(events[0].detail, orvalis::activity::EventDetail{orvalis::activity::ServerStartFailed{reason}});
    }
    EXPECT_TRUE(first.stop_server());
}

// Stores one file as a printer does, over plain FTP or AUTH TLS with
// protected data; prints OK once the server has answered QUIT, by which time
// the hooks of the upload have run (the next command waits for them).
const char* const kUploadClient = R"PY(
import ftplib, io, ssl, sys
port, tls, name, size = int(sys.argv[1]), sys.argv[2] == 'tls', sys.argv[3], int(sys.argv[4])
if tls:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    f = ftplib.FTP_TLS(context=ctx)
else:
    f = ftplib.FTP()
f.connect('127.0.0.1', port, timeout=20)
f.login('scan', 'pw')
if tls:
    f.prot_p()
f.storbinary('STOR ' + name, io.BytesIO(b'x' * size))
f.quit()
print('OK')
)PY";

TEST_F(ManagerTest, EveryCompletedUploadReachesTheListenerGivenBeforeTheStart) {
    const fs::path script = root / "upload.py";
    write(script, kUploadClient);
    for (const char* section : {"ftp", "ftps"}) {
        SCOPED_TRACE(section);
        const bool tls = std::string(section) == "ftps";
        std::unique_ptr<orvalis::FtpManagerBase> m;
        if (tls) m = std::make_unique<orvalis::FTPSServerManager>(*settings);
        else m = std::make_unique<orvalis::FTPServerManager>(*settings);
        std::mutex mutex;
        auto sink = std::make_shared<RecordingSink>();
        m->set_event_sink(sink);
        std::vector<std::pair<std::string, std::uint64_t>> heard;
        m->set_receipt_listener([&](const std::string& path, std::uint64_t size) {
            std::lock_guard lock(mutex);
            heard.emplace_back(path, size);
        });
        ASSERT_TRUE(m->start_server(false));
        const std::string name = std::string(section) + "-scan.pdf";
        const std::string command = std::string(ORVALIS_TEST_PYTHON) + " " + script.string() + " " +
                                    std::to_string(*m->get_port()) + (tls ? " tls " : " plain ") + name + " 5000";
        std::string output;
        if (FILE* client = ::popen(command.c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, client)) output += buf;
            ::pclose(client);
        }
        EXPECT_EQ(output, "OK\n");
        const int port = *m->get_port();
        EXPECT_TRUE(m->stop_server());
        std::lock_guard lock(mutex);
        const std::pair<std::string, std::uint64_t> upload{(fs::path(folder) / name).string(), 5000};
        EXPECT_EQ(heard, (std::vector{upload}));

        // The same session as the activity window hears of it, between the
        // server's start and its stop.
        using namespace orvalis::activity;
        const auto events = sink->events();
        EXPECT_EQ(sink->kinds(), (std::vector{EventKind::server_started, EventKind::connected, EventKind::logged_in,
                                              EventKind::file_received, EventKind::disconnected,
                                              EventKind::server_stopped}));
        const ServerType server = tls ? ServerType::ftps : ServerType::ftp;
        for (const auto& e : events) {
            EXPECT_EQ(e.server, server);
            const bool own = e.kind() == EventKind::server_started || e.kind() == EventKind::server_stopped;
            EXPECT_EQ(e.peer, own ? "" : "127.0.0.1");
        }
        if (events.size() == 6) {
            EXPECT_EQ(events[0].detail, EventDetail{ServerStarted{port}});
            EXPECT_EQ(events[2].detail, (EventDetail{LoggedIn{"scan", false}}));
            const auto& received = std::get<FileReceived>(events[3].detail);
            EXPECT_EQ(received.name, name);
            EXPECT_EQ(received.bytes, 5000u);
        }
    }
}

TEST(SessionEvents, EachEngineEventBecomesTheWindowsEvent) {
    using orvalis::ftp::SessionEvent;
    using namespace orvalis::activity;
    using K = SessionEvent::Kind;
    auto engine = [](K kind, auto fill) {
        SessionEvent e;
        e.kind = kind;
        e.peer = "192.168.0.7";
        e.peer_port = 40001;
        fill(e);
        return e;
    };
    auto none = [](SessionEvent&) {};
    const struct {
        const char* name;
        SessionEvent event;
        bool anonymous_logins;
        EventDetail detail;
    } cases[] = {
        {"connected", engine(K::connected, none), false, Connected{}},
        {"logged in", engine(K::logged_in, [](auto& e) { e.user = "scan"; }), false, LoggedIn{"scan", false}},
        {"anonymous mode", engine(K::logged_in, [](auto& e) { e.user = "printer"; }), true, LoggedIn{"printer", true}},
        {"anonymous account", engine(K::logged_in, [](auto& e) { e.user = "anonymous"; }), false,
         LoggedIn{"anonymous", true}},
        {"wrong password",
         engine(K::login_refused, [](auto& e) { e.user = "scan"; }), false,
         LoginRefused{LoginRefusal::wrong_password, "scan", {}}},
        {"unknown user",
         engine(K::login_refused, [](auto& e) { e.user = "x"; e.refusal = SessionEvent::Refusal::unknown_user; }),
         false, LoginRefused{LoginRefusal::unknown_user, "x", {}}},
        {"anonymous refused",
         engine(K::login_refused,
                [](auto& e) { e.user = "anonymous"; e.refusal = SessionEvent::Refusal::anonymous_refused; }),
         false, LoginRefused{LoginRefusal::anonymous_refused, "anonymous", {}}},
        {"tls required",
         engine(K::login_refused, [](auto& e) { e.refusal = SessionEvent::Refusal::tls_required; }), false,
         LoginRefused{LoginRefusal::tls_required, "", {}}},
        {"penalty",
         engine(K::login_refused,
                [](auto& e) {
                    e.refusal = SessionEvent::Refusal::penalty_hold;
                    e.retry_after = std::chrono::seconds(30);
                }),
         false, LoginRefused{LoginRefusal::too_many_failures, "", std::chrono::seconds(30)}},
        {"file",
         engine(K::file_received,
                [](auto& e) {
                    e.path = "jobs/a.pdf";
                    e.bytes = 1234;
                    e.duration = std::chrono::milliseconds(1500);
                }),
         false, FileReceived{"jobs/a.pdf", 1234, std::chrono::milliseconds(1500)}},
        {"cut",
         engine(K::upload_cut,
                [](auto& e) {
                    e.path = "a.pdf";
                    e.bytes = 99;
                    e.leftover = "a.pdf.part";
                }),
         false, UploadCut{"a.pdf", 99, "a.pdf.part"}},
        {"path", engine(K::path_refused, [](auto& e) { e.path = "../x"; }), false, PathRefused{"../x"}},
        {"old tls",
         engine(K::tls_failed,
                [](auto& e) {
                    e.tls_problem = SessionEvent::TlsProblem::old_protocol;
                    e.offered = "SSL 3.0";
                }),
         false, TlsFailed{TlsProblem::old_protocol, "SSL 3.0"}},
        {"ciphers",
         engine(K::tls_failed, [](auto& e) { e.tls_problem = SessionEvent::TlsProblem::no_shared_cipher; }), false,
         TlsFailed{TlsProblem::old_ciphers, ""}},
        {"ssl2", engine(K::tls_failed, [](auto& e) { e.tls_problem = SessionEvent::TlsProblem::ssl2_hello; }), false,
         TlsFailed{TlsProblem::ssl2_hello, ""}},
        {"plain", engine(K::tls_failed, [](auto& e) { e.tls_problem = SessionEvent::TlsProblem::not_tls; }), false,
         TlsFailed{TlsProblem::not_tls, ""}},
        {"certificate",
         engine(K::tls_failed, [](auto& e) { e.tls_problem = SessionEvent::TlsProblem::certificate_refused; }), false,
         TlsFailed{TlsProblem::certificate_refused, ""}},
        {"data", engine(K::data_connection_timeout, [](auto& e) { e.waited = std::chrono::seconds(60); }), false,
         DataConnectionTimeout{std::chrono::seconds(60)}},
        {"per address", engine(K::too_many_connections, [](auto& e) { e.maximum = 5; }), false,
         TooManyConnections{ConnectionLimit::per_address, 5}},
        {"total",
         engine(K::too_many_connections,
                [](auto& e) {
                    e.limit = SessionEvent::Limit::total;
                    e.maximum = 10;
                }),
         false, TooManyConnections{ConnectionLimit::total, 10}},
        {"disconnected", engine(K::disconnected, none), false, Disconnected{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto event = orvalis::to_server_event(c.event, ServerType::ftps, c.anonymous_logins);
        EXPECT_EQ(event.server, ServerType::ftps);
        EXPECT_EQ(event.peer, "192.168.0.7");
        EXPECT_EQ(event.detail, c.detail);
    }
}

}  // namespace

namespace {

// A raw line break from a client would begin a log line of its own, so it must appear as the
// visible text \r\n. In the PASS rows the mask has one star per character, also when the password
// is glued to the verb: PASSS3CRET leaves S3CRET, six stars.
TEST(FtpLogLines, CommandLinesMaskPasswordsAndControlCharacters) {
    const struct {
        const char* verb;
        std::string arg;
        std::string line;
    } cases[] = {
        {"PASS", "s3cret", "PASS ******"},
        {"PASS", "", "PASS "},
        {"STOR", "a.pdf", "STOR a.pdf"},
        {"STOR", std::string("x\r\n2026-01-01 - INFO - forged", 29), "STOR x\\r\\n2026-01-01 - INFO - forged"},
        {"CWD", "\x1b[31mred", "CWD \\x1B[31mred"},
        {"PASSS3CRET", "", "PASS ******"},
    };
    for (const auto& c : cases) EXPECT_EQ(orvalis::loggable_command(c.verb, c.arg), c.line) << c.arg;
}

TEST(AnonymousAuthorizer, AnyNameLogsInButTheTableStaysBounded) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/orvalis-anon-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // What a login does to the table, without a connection behind it.
    struct Probe : orvalis::AnonymousAllowAllAuthorizer {
        using AnonymousAllowAllAuthorizer::AnonymousAllowAllAuthorizer;
        using AnonymousAllowAllAuthorizer::remember_anonymous_name;
    } auth(true);
    auth.add_anonymous(tmpl, orvalis::kFullPermissions);
    // Fifty names more than the table may hold, so the last rounds of the loop run against a full
    // table.
    const std::size_t names = orvalis::AnonymousAllowAllAuthorizer::kMaxRememberedNames + 50;
    for (std::size_t i = 0; i < names; ++i) {
        const std::string name = "printer" + std::to_string(i);
        auth.remember_anonymous_name(name);
        // Checked for the names beyond the limit too: they get the same folder, rights and message
        // although they are not stored.
        EXPECT_EQ(auth.get_home_dir(name), tmpl);
        EXPECT_TRUE(auth.has_perm(name, 'w'));
        EXPECT_EQ(auth.get_msg_login(name), "Login successful (anonymous mode).");
    }
    EXPECT_TRUE(auth.has_user("printer0"));
    // The last name came after the table was full, so it must have been served without an entry.
    EXPECT_FALSE(auth.has_user("printer" + std::to_string(names - 1)));
    std::filesystem::remove_all(tmpl);
}

}  // namespace
