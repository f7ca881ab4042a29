// Server tabs: what a start refuses before any server runs (the port check,
// the credentials, a missing manager or folder) and the log lines of the
// refusals and failures.

#include "test_server_tabs_support.h"

using namespace orvalis;
using namespace orvalis::tabtest;

namespace {

// ---- start gates ------------------------------------------------------------------

TEST_F(TabTest, StartWithoutCheckShowsCheckNeededAndAfterNegativeResultSaysNothing) {
    for (Kind kind : {Kind::ftp, Kind::ftps, Kind::sftp}) {
        SCOPED_TRACE(kind_name(kind));
        FakeMainWindow window;
        auto* tab = window.add(make_tab(kind, window.stack).release());
        tab->userInput->setText("u");
        tab->passwordInput->setText("p");
        tab->startBtn->click();
        EXPECT_EQ(tab->portStatusLabel->text(), QStringLiteral("확인필요"));
        EXPECT_TRUE(tab->portStatusLabel->styleSheet().contains("#e74c3c"));
        EXPECT_FALSE(tab->start_server(false));

        tab->port_checked = true;
        tab->port_available = false;
        tab->portStatusLabel->setText(QStringLiteral("포트사용중!!"));
        EXPECT_FALSE(tab->start_server(false));
        EXPECT_EQ(tab->portStatusLabel->text(), QStringLiteral("포트사용중!!"));
        // Nothing reached the main window or the settings.
        EXPECT_TRUE(window.log.calls.empty());
        EXPECT_EQ(saved(kind_name(kind), "username"), "");
    }
}

TEST_F(TabTest, CredentialsGate) {
    enum class Outcome { passes, anonymous, refused_user, refused_password };
    struct Case {
        Kind kind;
        const char* user;
        const char* password;
        Outcome outcome;
    };
    const Case cases[] = {
        {Kind::ftp, "", "", Outcome::anonymous},
        {Kind::ftp, "  ", " ", Outcome::anonymous},
        {Kind::ftp, "scan", "", Outcome::refused_password},
        {Kind::ftp, "", "pw", Outcome::refused_user},
        {Kind::ftp, "  ", "pw", Outcome::refused_user},
        {Kind::ftp, "scan", "pw", Outcome::passes},
        {Kind::ftps, "", "", Outcome::refused_user},
        {Kind::ftps, "scan", "", Outcome::refused_password},
        {Kind::ftps, "", "pw", Outcome::refused_user},
        {Kind::ftps, "scan", "  ", Outcome::refused_password},
        {Kind::ftps, "scan", "pw", Outcome::passes},
        {Kind::sftp, "", "", Outcome::refused_user},
        {Kind::sftp, "scan", "", Outcome::refused_password},
        {Kind::sftp, " ", "pw", Outcome::refused_user},
        {Kind::sftp, "scan", "pw", Outcome::passes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kind_name(c.kind)) + " user='" + c.user + "' password='" + c.password + "'");
        // An earlier case may have stored anonymous mode.
        settings->set_setting("ftp", "allow_anonymous", false);
        FakeMainWindow window;
        auto* tab = window.add(make_tab(c.kind, window.stack).release());
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        tab->portStatusLabel->setFocus();
        tab->userInput->setText(QString::fromLatin1(c.user));
        tab->passwordInput->setText(QString::fromLatin1(c.password));

        // No manager: a start that passes the gate still ends false, later.
        EXPECT_FALSE(tab->start_server(true));

        const bool refused = c.outcome == Outcome::refused_user || c.outcome == Outcome::refused_password;
        QLineEdit* bad = c.outcome == Outcome::refused_user ? tab->userInput : tab->passwordInput;
        QLineEdit* good = c.outcome == Outcome::refused_user ? tab->passwordInput : tab->userInput;
        if (refused) {
            EXPECT_TRUE(bad->hasFocus());
            EXPECT_EQ(bad->styleSheet(), ServerTab::error_input_style());
            EXPECT_NE(good->styleSheet(), ServerTab::error_input_style());
            EXPECT_TRUE(window.log.calls.empty());
            // Typing one character restores the normal look.
            QTest::keyClicks(bad, "x");
            EXPECT_NE(bad->styleSheet(), ServerTab::error_input_style());
            EXPECT_TRUE(bad->styleSheet().contains("1px solid #cccccc"));
            EXPECT_TRUE(bad->styleSheet().contains("#f5f5f5"));
        } else {
            EXPECT_NE(tab->userInput->styleSheet(), ServerTab::error_input_style());
            EXPECT_NE(tab->passwordInput->styleSheet(), ServerTab::error_input_style());
            // The SFTP tab refuses a missing manager before it stops others.
            if (c.kind != Kind::sftp) {
                EXPECT_EQ(window.log.count(std::string("stop_all_servers(") + kind_name(c.kind) + ")"), 1);
                EXPECT_EQ(saved(kind_name(c.kind), "username"), c.user);
            }
        }
        if (c.kind == Kind::ftp) {
            auto* ftp = static_cast<FTPTab*>(tab);
            const bool anonymous = c.outcome == Outcome::anonymous;
            EXPECT_EQ(ftp->anonymousCheckbox->isChecked(), anonymous);
            EXPECT_EQ(ftp->userInput->isEnabled(), !anonymous);
            EXPECT_EQ(ftp->passwordInput->isEnabled(), !anonymous);
            if (anonymous) {
                EXPECT_EQ(saved("ftp", "allow_anonymous"), true);
            }
        }
        delete tab;
    }
}

// The red border asks for input; a field that is locked, or whose text the
// program replaces, no longer shows it.
TEST_F(TabTest, ErrorLookGoesWhenTheFieldIsLockedOrRefilled) {
    enum class Then { anonymous_start, lock_inputs, reload_settings, port_check };
    struct Case {
        const char* name;
        Kind kind;
        Then then;
    };
    const Case cases[] = {
        {"FTP: user name blanked, anonymous start", Kind::ftp, Then::anonymous_start},
        {"FTP: inputs locked", Kind::ftp, Then::lock_inputs},
        {"FTPS: inputs locked", Kind::ftps, Then::lock_inputs},
        {"SFTP: inputs locked", Kind::sftp, Then::lock_inputs},
        {"FTPS: settings loaded again", Kind::ftps, Then::reload_settings},
        {"FTP: settings loaded again", Kind::ftp, Then::reload_settings},
        {"SFTP: port check", Kind::sftp, Then::port_check},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->set_setting("ftp", "allow_anonymous", false);
        FakeMainWindow window;
        auto* tab = window.add(make_tab(c.kind, window.stack).release());
        tab->userInput->setText("scan");
        tab->passwordInput->setText("");
        EXPECT_FALSE(tab->start_server(true));
        ASSERT_EQ(tab->passwordInput->styleSheet(), ServerTab::error_input_style());

        switch (c.then) {
            case Then::anonymous_start:
                tab->userInput->setText("");
                EXPECT_FALSE(tab->start_server(true));  // no manager, after the switch to anonymous
                EXPECT_FALSE(tab->passwordInput->isEnabled());
                break;
            case Then::lock_inputs:
                tab->update_ui_state(false);
                break;
            case Then::reload_settings:
                tab->load_settings();  // the stored password is empty too
                break;
            case Then::port_check:
                tab->portInput->setText(QString::number(free_port()));
                tab->check_port();
                EXPECT_FALSE(tab->passwordInput->isEnabled());
                break;
        }
        EXPECT_NE(tab->passwordInput->styleSheet(), ServerTab::error_input_style());
        EXPECT_TRUE(tab->passwordInput->styleSheet().contains("1px solid #cccccc"));
        EXPECT_TRUE(tab->passwordInput->styleSheet().contains("#f5f5f5"));
        if (c.then == Then::port_check) {
            ASSERT_TRUE(wait_until([&] { return tab->portCheckBtn->isEnabled(); }));
        }
        delete tab;
    }
}

TEST_F(TabTest, FtpStartWithoutMainWindowOrManagerEndsFalseAfterTheSave) {
    FTPTab tab(*settings, nullptr);
    tab.userInput->setText("scan");
    tab.passwordInput->setText("pw");
    tab.port_checked = tab.port_available = true;
    EXPECT_FALSE(tab.start_server());
    EXPECT_EQ(saved("ftp", "username"), "scan");
    // enabled is set in memory only, after the save.
    EXPECT_EQ(settings->get_setting("ftp", "enabled"), true);
    EXPECT_EQ(saved("ftp", "enabled"), false);
    EXPECT_TRUE(tab.startBtn->isEnabled());
}

TEST_F(TabTest, FtpsStartThatFailsLeavesEnabledAndThePreparingTooltip) {
    FakeMainWindow window;
    auto* tab = window.add(new FTPSTab(*settings, nullptr, window.stack));
    tab->userInput->setText("scan");
    tab->passwordInput->setText("pw");
    tab->port_checked = tab->port_available = true;
    EXPECT_FALSE(tab->start_server());
    const std::vector<std::string> expected{"stop_all_servers(ftps)", "tray.status=FTPS:starting"};
    EXPECT_EQ(window.log.calls, expected);
    EXPECT_EQ(settings->get_setting("ftps", "enabled"), true);
    EXPECT_EQ(saved("ftps", "enabled"), true);
    EXPECT_TRUE(tab->startBtn->isEnabled());
    EXPECT_FALSE(tab->stopBtn->isEnabled());
}

TEST_F(TabTest, SftpStartRefusesAnEmptyFolderWithoutStoppingOthers) {
#ifdef ORVALIS_HAVE_SFTP
    SFTPServerOptions options;
    options.host_key_file = root / "key" / "host.pem";
    SFTPServerManager manager(*settings, options);
    FakeMainWindow window;
    auto* tab = window.add(new SFTPTab(*settings, &manager, window.stack));
    tab->userInput->setText("scan");
    tab->passwordInput->setText("pw");
    tab->folderInput->setText("");
    EXPECT_FALSE(tab->start_server(true));
    EXPECT_TRUE(window.log.calls.empty());
    EXPECT_FALSE(manager.is_running());
    EXPECT_EQ(saved("sftp", "username"), "");

    // A folder that cannot be made (a file lies where a parent should be).
    {
        std::ofstream(root / "plainfile") << "x";
    }
    tab->folderInput->setText(QString::fromStdString(orvalis::platform::utf8_text((root / "plainfile" / "sub"))));
    EXPECT_FALSE(tab->start_server(true));
    EXPECT_TRUE(window.log.calls.empty());
    EXPECT_FALSE(manager.is_running());
#else
    GTEST_SKIP() << "built without SFTP support";
#endif
}

// ---- log lines ----------------------------------------------------------------------

TEST_F(TabTest, RefusalsAndFailuresWriteTheirLogLines) {
    using spdlog::level::err;
    using spdlog::level::info;
    using spdlog::level::warn;
    struct Expected {
        const char* logger;
        spdlog::level::level_enum level;
        const char* text;
    };
    struct Case {
        const char* name;
        std::function<void()> action;
        std::vector<Expected> lines;
    };
    auto with_creds = [](ServerTab& tab, const char* user, const char* password) {
        tab.userInput->setText(QString::fromLatin1(user));
        tab.passwordInput->setText(QString::fromLatin1(password));
        tab.port_checked = tab.port_available = true;
    };
    const std::vector<Case> cases = {
        {"ftp one credential blank",
         [&] {
             FTPTab tab(*settings, nullptr);
             with_creds(tab, "scan", "");
             tab.start_server();
         },
         {{"ftp_tab", warn, "FTP 서버 시작 실패: 사용자명과 비밀번호를 모두 입력하거나 둘 다 비워주세요."}}},
        {"ftp both blank, no window, no manager",
         [&] {
             FTPTab tab(*settings, nullptr);
             with_creds(tab, "", "");
             tab.start_server();
         },
         {{"ftp_tab", info, "사용자명과 비밀번호가 빈칸입니다. Anonymous 모드로 자동 전환합니다."},
          {"ftp_tab", warn, "⚠️  메인 윈도우를 찾을 수 없습니다. 다른 서버를 중지하지 못할 수 있습니다."},
          {"ftp_tab", err, "🟦 ❌ FTP server manager not available"}}},
        {"ftp manager refuses",
         [&] {
             Listener taken;
             FTPServerManager manager(*settings);
             FTPTab tab(*settings, &manager);
             tab.folderInput->setText(QString::fromStdString(orvalis::platform::utf8_text((root / "in"))));
             tab.portInput->setText(QString::number(taken.port));
             with_creds(tab, "scan", "pw");
             tab.start_server();
         },
         {{"ftp_tab", err, "🟦 ❌ FTP server failed to start"}}},
        {"ftp invalid port",
         [&] {
             FTPTab tab(*settings, nullptr);
             tab.portInput->setText("00");
             tab.check_port();
         },
         {{"ftp_tab", err, "Invalid port number"}}},
        {"ftp auto-start before the server runs",
         [&] {
             FTPTab tab(*settings, nullptr);
             tab.autoStartCheckbox->setChecked(true);
         },
         {{"ftp_tab", warn, "🟦 FTP 서버를 먼저 시작한 후 자동시작을 설정할 수 있습니다."}}},
        {"ftps auto-start before the server runs",
         [&] {
             FTPSTab tab(*settings, nullptr);
             tab.autoStartCheckbox->setChecked(true);
         },
         {{"ftps_tab", warn, "🟩 FTPS 서버를 먼저 시작한 후 자동시작을 설정할 수 있습니다."}}},
        {"ftps credentials and manager",
         [&] {
             FTPSTab tab(*settings, nullptr);
             with_creds(tab, "scan", "");
             tab.start_server();
             with_creds(tab, "scan", "pw");
             tab.start_server();
         },
         {{"ftps_tab", warn, "FTPS 서버 시작 실패: 사용자명과 비밀번호는 필수입니다."},
          {"ftps_tab", err, "FTPS server manager not available"}}},
        {"sftp gates",
         [&] {
             SFTPTab tab(*settings, nullptr);
             tab.start_server();
             tab.port_checked = true;
             tab.start_server();
             tab.on_port_check_finished(false, QString::fromUtf8("권한필요!!"), 22);
             tab.start_server();
             with_creds(tab, "", "pw");
             tab.start_server();
             with_creds(tab, "scan", "pw");
             tab.start_server();
             tab.stop_server();
         },
         {{"sftp_tab", warn, "SFTP 서버 시작 실패: 포트 확인이 필요합니다"},
          {"sftp_tab", warn, "SFTP 서버 시작 실패: 포트가 사용 중입니다"},
          {"sftp_tab", warn, "SFTP 서버 시작 실패: 포트를 열 권한이 필요합니다 (needs privileges)"},
          {"sftp_tab", warn, "SFTP 서버 시작 실패: 사용자명과 비밀번호는 필수입니다."},
          {"sftp_tab", warn, "SFTP server manager not available"},
          {"sftp_tab", info, "UI: SFTP stop button clicked"},
          {"sftp_tab", info, "SFTP server not running"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        c.action();
        for (const Expected& e : c.lines)
            EXPECT_TRUE(capture.has(e.logger, e.level, e.text)) << e.text << "\n--- captured:\n" << capture.dump();
    }
}

}  // namespace
