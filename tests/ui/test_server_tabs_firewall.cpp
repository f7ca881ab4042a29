// Server tabs: the firewall warning after a start, and its repair.

#include "test_server_tabs_support.h"

using namespace orvalis;
using namespace orvalis::tabtest;

namespace {

// ---- firewall warning -----------------------------------------------------------

// The firewall the tabs ask through their seams. The workers read it and the
// test sets it; shared, so that a worker never outlives what it reads.
struct FakeFirewall {
    std::mutex mutex;
    platform::FirewallCheck answer{platform::FirewallVerdict::allowed, {}, true};
    // What a repair does: its outcome, and the answer from then on.
    platform::ElevatedRun repair_outcome{platform::ElevatedRun::Status::finished, 0, {}};
    std::optional<platform::FirewallCheck> answer_after_repair;
    // When valid, a repair waits for it (the user still at the consent prompt).
    std::shared_future<void> repair_gate;
    std::vector<std::string> asked;  // the executable of each check
    int repairs = 0;

    void set(const platform::FirewallCheck& check) {
        std::lock_guard lock(mutex);
        answer = check;
    }
    int repair_count() {
        std::lock_guard lock(mutex);
        return repairs;
    }
    std::size_t check_count() {
        std::lock_guard lock(mutex);
        return asked.size();
    }
};

// Counts a tab's firewall_check_done signals.
struct CheckCounter {
    explicit CheckCounter(ServerTab* tab) {
        QObject::connect(tab, &ServerTab::firewall_check_done, &context, [this] { ++n; });
    }
    QObject context;
    int n = 0;
};

const platform::FirewallCheck kBlocked{platform::FirewallVerdict::blocked,
                                       "개인 네트워크: 이 프로그램을 허용하는 규칙이 없습니다.", true};
const std::string kFirewallWarning = " ⚠️ Windows 방화벽이 이 프로그램으로 들어오는 연결을 막고 있습니다: ";

class FirewallTabTest : public TabTest {
protected:
    void SetUp() override {
        TabTest::SetUp();
        saved_query_ = ServerTab::firewall_query;
        saved_repair_ = ServerTab::firewall_repair;
        auto fw = firewall;
        ServerTab::firewall_query = [fw](const fs::path& executable) {
            std::lock_guard lock(fw->mutex);
            fw->asked.push_back(executable.string());
            return fw->answer;
        };
        ServerTab::firewall_repair = [fw](std::uintptr_t) {
            std::shared_future<void> gate;
            {
                std::lock_guard lock(fw->mutex);
                ++fw->repairs;
                gate = fw->repair_gate;
            }
            if (gate.valid()) gate.wait();
            std::lock_guard lock(fw->mutex);
            if (fw->answer_after_repair) fw->answer = *fw->answer_after_repair;
            return fw->repair_outcome;
        };
    }
    void TearDown() override {
        ServerTab::firewall_query = saved_query_;
        ServerTab::firewall_repair = saved_repair_;
        TabTest::TearDown();
    }

    // An FTP tab with its manager in a fake main window, ready to start.
    struct FtpSetup {
        explicit FtpSetup(FirewallTabTest& t) : manager(*t.settings) {
            tab = window.add(new FTPTab(*t.settings, &manager, window.stack));
            tab->folderInput->setText(QString::fromStdString(orvalis::platform::utf8_text((t.root / "in"))));
            tab->portInput->setText(QString::number(free_port()));
            tab->userInput->setText("scan");
            tab->passwordInput->setText("pw");
            counter.emplace(tab);
        }
        // Starts the server and waits for the firewall check's answer.
        void start() {
            const int before = counter->n;
            ASSERT_TRUE(tab->start_server(true));
            ASSERT_TRUE(wait_until([&] { return counter->n == before + 1; }));
        }
        FTPServerManager manager;
        FakeMainWindow window;
        FTPTab* tab = nullptr;
        std::optional<CheckCounter> counter;
    };

    static void expect_plain_label(ServerTab* tab) {
        EXPECT_FALSE(tab->firewall_warning_shown());
        EXPECT_TRUE(tab->portStatusLabel->toolTip().isEmpty()) << tab->portStatusLabel->toolTip().toStdString();
        EXPECT_TRUE(tab->portStatusLabel->accessibleDescription().isEmpty());
        EXPECT_EQ(tab->portStatusLabel->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(tab->portStatusLabel->cursor().shape(), Qt::ArrowCursor);
    }

    std::shared_ptr<FakeFirewall> firewall = std::make_shared<FakeFirewall>();

private:
    ServerTab::FirewallQuery saved_query_;
    ServerTab::FirewallRepair saved_repair_;
};

// Every tab checks at its start; a blocked answer shows on the tab and in
// the log, stays through the window's refreshes and goes with the stop.
TEST_F(FirewallTabTest, BlockedFirewallShowsTheWarningOnEveryTabUntilTheStop) {
    for (Kind kind : {Kind::ftp, Kind::ftps, Kind::sftp}) {
        SCOPED_TRACE(kind_name(kind));
#ifndef ORVALIS_HAVE_SFTP
        if (kind == Kind::sftp) continue;
#endif
        Managers managers(*settings, root);
        FakeMainWindow window;
        ServerTab* tab = managers.add_tab(window, kind);
        ASSERT_NE(tab, nullptr);
        const std::string& square = tab->profile.square;
        tab->folderInput->setText(QString::fromStdString(orvalis::platform::utf8_text((root / "in"))));
        tab->portInput->setText(QString::number(free_port()));
        tab->userInput->setText("scan");
        tab->passwordInput->setText("pw");
        firewall->set(kBlocked);
        const std::size_t checks_before = firewall->check_count();
        CheckCounter done(tab);
        LogCapture capture;

        ASSERT_TRUE(tab->start_server(true));
        ASSERT_TRUE(wait_until([&] { return done.n == 1; }));
        QLabel* label = tab->portStatusLabel;
        EXPECT_TRUE(tab->firewall_warning_shown());
        EXPECT_EQ(label->text(), QStringLiteral("방화벽확인"));
        EXPECT_TRUE(label->isVisible() || !window.isVisible());
        EXPECT_TRUE(label->styleSheet().contains("#e74c3c"));
        const QString tip = label->toolTip();
        EXPECT_TRUE(tip.contains(QString::fromStdString(kBlocked.reason))) << tip.toStdString();
        EXPECT_TRUE(tip.contains(QStringLiteral("관리자 권한"))) << tip.toStdString();
        EXPECT_TRUE(label->accessibleName().contains(QStringLiteral("방화벽확인")));
        EXPECT_EQ(label->accessibleDescription(), tip);
        EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(label->focusPolicy(), Qt::StrongFocus);
        EXPECT_TRUE(capture.has(std::string(kind_name(kind)) + "_tab", spdlog::level::warn,
                                square + kFirewallWarning + kBlocked.reason))
            << capture.dump();
        // It asked about this very executable, once.
        {
            std::lock_guard lock(firewall->mutex);
            ASSERT_EQ(firewall->asked.size(), checks_before + 1);
            EXPECT_EQ(firewall->asked.back(), platform::executable_path().string());
        }

        // The window's refreshes and the tray's menu updates redraw the
        // running state; the warning stays, and no second check is made.
        tab->update_server_controls();
        tab->update_ui_state(false);
        EXPECT_EQ(label->text(), QStringLiteral("방화벽확인"));
        EXPECT_EQ(label->toolTip(), tip);
        EXPECT_EQ(firewall->check_count(), checks_before + 1);

        tab->stop_server();
        EXPECT_TRUE(label->text().isEmpty());
        expect_plain_label(tab);
    }
}

TEST_F(FirewallTabTest, AllowedUnknownOrNoFirewallShowsNothing) {
    struct Case {
        const char* name;
        platform::FirewallCheck answer;
        const char* info;  // a line of the log, or empty
    };
    const Case cases[] = {
        {"allowed", {platform::FirewallVerdict::allowed, {}, true}, ""},
        {"no such firewall", {platform::FirewallVerdict::not_applicable, {}, false}, ""},
        {"state unknown", {platform::FirewallVerdict::unknown, "Windows 방화벽 상태를 읽지 못했습니다 (E_NOTIMPL).", true},
         "🟦 방화벽 상태를 확인하지 못했습니다: Windows 방화벽 상태를 읽지 못했습니다 (E_NOTIMPL)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firewall->set(c.answer);
        FtpSetup f(*this);
        LogCapture capture;
        f.start();
        EXPECT_EQ(f.tab->portStatusLabel->text(), QStringLiteral("확인됨"));
        EXPECT_TRUE(f.tab->portStatusLabel->styleSheet().contains("#27ae60"));
        expect_plain_label(f.tab);
        EXPECT_FALSE(capture.has_containing("ftp_tab", spdlog::level::warn, "방화벽")) << capture.dump();
        if (*c.info) {
            EXPECT_TRUE(capture.has("ftp_tab", spdlog::level::info, c.info)) << capture.dump();
        }
        f.tab->stop_server();
    }
}

// A click starts the repair; while it runs (the consent prompt open) the tab
// says so and takes no second click; the check after it clears the warning.
TEST_F(FirewallTabTest, ClickRunsTheRepairAndTheCheckAfterItClearsTheWarning) {
    firewall->set(kBlocked);
    FtpSetup f(*this);
    f.start();
    ASSERT_TRUE(f.tab->firewall_warning_shown());
    std::promise<void> consent;
    {
        std::lock_guard lock(firewall->mutex);
        firewall->repair_gate = consent.get_future().share();
        firewall->answer_after_repair = platform::FirewallCheck{platform::FirewallVerdict::allowed, {}, true};
    }
    LogCapture capture;
    QTest::mouseClick(f.tab->portStatusLabel, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return firewall->repair_count() == 1; }));
    EXPECT_EQ(f.tab->portStatusLabel->text(), QStringLiteral("방화벽설정중"));
    EXPECT_FALSE(f.tab->portStatusLabel->toolTip().isEmpty());
    QTest::mouseClick(f.tab->portStatusLabel, Qt::LeftButton);
    f.tab->update_server_controls();
    EXPECT_EQ(f.tab->portStatusLabel->text(), QStringLiteral("방화벽설정중"));

    consent.set_value();
    ASSERT_TRUE(wait_until([&] { return f.counter->n == 2; }));
    EXPECT_EQ(firewall->repair_count(), 1);
    EXPECT_EQ(firewall->check_count(), 2u);
    EXPECT_EQ(f.tab->portStatusLabel->text(), QStringLiteral("확인됨"));
    EXPECT_TRUE(f.tab->portStatusLabel->styleSheet().contains("#27ae60"));
    expect_plain_label(f.tab);
    EXPECT_TRUE(capture.has("ftp_tab", spdlog::level::info, "🟦 방화벽 허용 규칙을 추가했습니다")) << capture.dump();
    EXPECT_TRUE(capture.has("ftp_tab", spdlog::level::info,
                            "🟦 ✅ Windows 방화벽이 이 프로그램으로 들어오는 연결을 허용합니다"))
        << capture.dump();
    // Nothing left to click.
    QTest::mouseClick(f.tab->portStatusLabel, Qt::LeftButton);
    EXPECT_EQ(f.tab->portStatusLabel->text(), QStringLiteral("확인됨"));
    f.tab->stop_server();
}

// A repair that does not help leaves the warning, with the log saying why;
// a warning that rules cannot lift offers no repair at all.
TEST_F(FirewallTabTest, RepairThatDoesNotHelpKeepsTheWarning) {
    using Status = platform::ElevatedRun::Status;
    struct Case {
        const char* name;
        platform::ElevatedRun outcome;
        spdlog::level::level_enum level;
        const char* line;
        bool by_key;  // Space on the focused label instead of a click
    };
    const Case cases[] = {
        {"consent refused", {Status::declined, -1, {}}, spdlog::level::warn,
         "🟦 방화벽 규칙 추가 취소: 관리자 권한 요청이 거부되었습니다", false},
        {"rules not written", {Status::finished, 1, {}}, spdlog::level::err,
         "🟦 ❌ 방화벽 허용 규칙을 추가하지 못했습니다 (종료 코드 1)", true},
        {"not started", {Status::failed, -1, "the file is missing"}, spdlog::level::err,
         "🟦 ❌ 방화벽 규칙 추가를 시작하지 못했습니다: the file is missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firewall->set(kBlocked);
        {
            std::lock_guard lock(firewall->mutex);
            firewall->repair_outcome = c.outcome;
            firewall->repairs = 0;
        }
        FtpSetup f(*this);
        f.start();
        LogCapture capture;
        if (c.by_key) {
            f.window.show();
            f.tab->portStatusLabel->setFocus();
            QTest::keyClick(f.tab->portStatusLabel, Qt::Key_Space);
        } else {
            QTest::mouseClick(f.tab->portStatusLabel, Qt::LeftButton);
        }
        ASSERT_TRUE(wait_until([&] { return f.counter->n == 2; }));
        EXPECT_EQ(firewall->repair_count(), 1);
        EXPECT_TRUE(capture.has("ftp_tab", c.level, c.line)) << capture.dump();
        EXPECT_TRUE(capture.has("ftp_tab", spdlog::level::warn, "🟦" + kFirewallWarning + kBlocked.reason))
            << capture.dump();
        EXPECT_EQ(f.tab->portStatusLabel->text(), QStringLiteral("방화벽확인"));
        EXPECT_EQ(f.tab->portStatusLabel->cursor().shape(), Qt::PointingHandCursor);
        f.tab->stop_server();
    }

    // Blocking all inbound traffic is a setting above the rules.
    firewall->set({platform::FirewallVerdict::blocked, "공용 네트워크: 들어오는 연결을 모두 차단하도록 설정되어 있습니다.",
                   false});
    FtpSetup f(*this);
    f.start();
    EXPECT_EQ(f.tab->portStatusLabel->text(), QStringLiteral("방화벽확인"));
    EXPECT_TRUE(f.tab->portStatusLabel->toolTip().contains(QStringLiteral("PC 관리자")));
    EXPECT_EQ(f.tab->portStatusLabel->focusPolicy(), Qt::NoFocus);
    // A repair would say so at once, before its worker runs.
    QTest::mouseClick(f.tab->portStatusLabel, Qt::LeftButton);
    EXPECT_EQ(f.tab->portStatusLabel->text(), QStringLiteral("방화벽확인"));
    f.tab->stop_server();
}

// The answer of a run that has ended shows nowhere; the next start asks again.
TEST_F(FirewallTabTest, AnswerAfterTheStopIsDroppedAndTheNextStartAsksAgain) {
    firewall->set(kBlocked);
    FtpSetup f(*this);
    f.start();
    std::promise<void> consent;
    {
        std::lock_guard lock(firewall->mutex);
        firewall->repair_gate = consent.get_future().share();
    }
    QTest::mouseClick(f.tab->portStatusLabel, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return firewall->repair_count() == 1; }));
    f.tab->stop_server();
    consent.set_value();
    ASSERT_TRUE(wait_until([&] { return f.counter->n == 2; }));
    EXPECT_TRUE(f.tab->portStatusLabel->text().isEmpty());
    expect_plain_label(f.tab);

    f.start();
    EXPECT_EQ(firewall->check_count(), 3u);
    EXPECT_EQ(f.tab->portStatusLabel->text(), QStringLiteral("방화벽확인"));
    f.tab->stop_server();
}

}  // namespace
