// Server tabs: real starts and stops of the FTP server through its tab,
// checked with a real client; refused starts of every tab; the calls into
// the main window and the tray; the auto-start rules.

#include "test_server_tabs_support.h"

using namespace orvalis;
using namespace orvalis::tabtest;

namespace {

// ---- real servers -------------------------------------------------------------------

const char* kFtpClient = R"PY(
import ftplib, io, sys
port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
f = ftplib.FTP()
f.connect('127.0.0.1', port, timeout=20)
print(f.getwelcome())
f.login(user, password)
f.storbinary('STOR from_tab_test.txt', io.BytesIO(b'scanned page'))
f.quit()
print('OK')
)PY";


TEST_F(TabTest, FtpTabStartsAnAnonymousServerAndStopsIt) {
    FTPServerManager manager(*settings);
    FakeMainWindow window;
    auto* tab = window.add(new FTPTab(*settings, &manager, window.stack));
    window.show();
    save_screenshot(&window, "ftp_tab_stopped");

    const fs::path folder = root / "received";
    ASSERT_TRUE(fill_in_and_check_port(tab, folder));
    const int port = tab->portInput->text().toInt();

    // Both credentials blank: the start switches to anonymous mode.
    tab->startBtn->click();
    ASSERT_TRUE(manager.is_running());
    EXPECT_TRUE(tab->anonymousCheckbox->isChecked());
    EXPECT_EQ(saved("ftp", "allow_anonymous"), true);
    EXPECT_EQ(saved("ftp", "port"), port);
    EXPECT_EQ(saved("ftp", "last_state"), true);
    EXPECT_EQ(manager.get_port(), port);

    // Running state of the controls.
    EXPECT_FALSE(tab->startBtn->isEnabled());
    EXPECT_TRUE(tab->stopBtn->isEnabled());
    EXPECT_TRUE(tab->autoStartCheckbox->isEnabled());
    EXPECT_TRUE(tab->autoStartCheckbox->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{tab->portInput, tab->folderInput, tab->portCheckBtn,
                                                      tab->findBtn, tab->anonymousCheckbox, tab->userInput,
                                                      tab->passwordInput})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(tab->portStatusLabel->text(), QStringLiteral("확인됨"));
    EXPECT_TRUE(RegistryManager::is_autostart_enabled());
    EXPECT_TRUE(fs::exists(autostart_entry()));
    EXPECT_EQ(saved("general", "autostart"), true);

    // Order of the calls: other servers first, then tray, then the window;
    // the Run value is written after the window's status push.
    ASSERT_GE(window.log.calls.size(), 4u);
    const std::vector<std::string> first{"stop_all_servers(ftp)", "tray.type=FTP", "tray.update_menu",
                                         "on_server_status_changed"};
    EXPECT_EQ(std::vector<std::string>(window.log.calls.begin(), window.log.calls.begin() + 4), first);
    ASSERT_EQ(window.autostart_at_status_change.size(), 1u);
    EXPECT_FALSE(window.autostart_at_status_change[0]);
    // The delayed refreshes at 100 and 500 ms.
    ASSERT_TRUE(wait_until([&] { return window.log.count("tray.update_menu") == 3; }));

    // A real client logs in with any name and stores a file.
    const auto client = run_python(QString::fromLatin1(kFtpClient), {QString::number(port), "anyone", "whatever"});
    EXPECT_EQ(client.exit_code, 0) << client.output;
    EXPECT_NE(client.output.find("Orvalis Printer Receiver FTP Server"), std::string::npos) << client.output;
    EXPECT_TRUE(fs::exists(folder / "from_tab_test.txt"));
    save_screenshot(&window, "ftp_tab_running");

    // The user clicks the auto-start box off and on while the server runs.
    tab->autoStartCheckbox->click();
    EXPECT_FALSE(tab->autoStartCheckbox->isChecked());
    EXPECT_FALSE(RegistryManager::is_autostart_enabled());
    EXPECT_EQ(saved("general", "autostart"), false);
    tab->autoStartCheckbox->click();
    EXPECT_TRUE(tab->autoStartCheckbox->isChecked());
    EXPECT_TRUE(RegistryManager::is_autostart_enabled());
    EXPECT_EQ(saved("general", "autostart"), true);

    // Stop through the tab.
    window.log.calls.clear();
    window.autostart_at_status_change.clear();
    tab->stopBtn->click();
    EXPECT_FALSE(manager.is_running());
    EXPECT_EQ(saved("ftp", "last_state"), false);
    EXPECT_TRUE(tab->startBtn->isEnabled());
    EXPECT_FALSE(tab->stopBtn->isEnabled());
    EXPECT_TRUE(tab->portStatusLabel->text().isEmpty());
    EXPECT_FALSE(tab->port_checked);
    EXPECT_FALSE(tab->autoStartCheckbox->isChecked());
    EXPECT_FALSE(tab->autoStartCheckbox->isEnabled());
    EXPECT_FALSE(RegistryManager::is_autostart_enabled());
    EXPECT_FALSE(fs::exists(autostart_entry()));
    EXPECT_EQ(saved("general", "autostart"), false);
    EXPECT_TRUE(tab->portInput->isEnabled());
    EXPECT_TRUE(tab->anonymousCheckbox->isEnabled());
    EXPECT_FALSE(tab->userInput->isEnabled());  // still anonymous
    const std::vector<std::string> stop_calls{"tray.type=FTP", "tray.update_menu", "on_server_status_changed"};
    EXPECT_EQ(window.log.calls, stop_calls);
    ASSERT_TRUE(wait_until([&] { return window.log.count("tray.update_menu") == 3; }));

    // The start button after a stop needs a new check.
    tab->startBtn->click();
    EXPECT_EQ(tab->portStatusLabel->text(), QStringLiteral("확인필요"));
    EXPECT_FALSE(manager.is_running());
}

TEST_F(TabTest, FtpStartWithBoxAlreadyTickedLeavesAutoStartAlone) {
    FTPServerManager manager(*settings);
    FakeMainWindow window;
    auto* tab = window.add(new FTPTab(*settings, &manager, window.stack));
    tab->folderInput->setText(QString::fromStdString(orvalis::platform::utf8_text((root / "in"))));
    tab->portInput->setText(QString::number(free_port()));
    tab->userInput->setText("scan");
    tab->passwordInput->setText("pw");
    // Box ticked beforehand (as the restore after a session may leave it);
    // the tab then neither writes the Run value nor touches the setting.
    const bool blocked = tab->autoStartCheckbox->blockSignals(true);
    tab->autoStartCheckbox->setChecked(true);
    tab->autoStartCheckbox->blockSignals(blocked);
    ASSERT_TRUE(tab->start_server(true));
    EXPECT_FALSE(RegistryManager::is_autostart_enabled());
    EXPECT_FALSE(tab->anonymousCheckbox->isChecked());

    // A login with the wrong password is refused; the right one works.
    const int port = tab->portInput->text().toInt();
    EXPECT_NE(run_python(QString::fromLatin1(kFtpClient), {QString::number(port), "scan", "wrong"}).exit_code, 0);
    const auto ok = run_python(QString::fromLatin1(kFtpClient), {QString::number(port), "scan", "pw"});
    EXPECT_EQ(ok.exit_code, 0) << ok.output;

    tab->stop_server();
    EXPECT_FALSE(manager.is_running());
    EXPECT_FALSE(tab->autoStartCheckbox->isChecked());
}

TEST_F(TabTest, FailedManagerStartLeavesTheStoppedState) {
    Listener taken;
    ASSERT_GT(taken.port, 0);
    FTPServerManager manager(*settings);
    FakeMainWindow window;
    auto* tab = window.add(new FTPTab(*settings, &manager, window.stack));
    tab->folderInput->setText(QString::fromStdString(orvalis::platform::utf8_text((root / "in"))));
    tab->portInput->setText(QString::number(taken.port));
    tab->userInput->setText("scan");
    tab->passwordInput->setText("pw");
    // As the tray does: both flags set, no check made.
    tab->port_checked = tab->port_available = true;
    tab->portStatusLabel->setText(QStringLiteral("확인됨"));

    EXPECT_FALSE(tab->start_server());
    EXPECT_FALSE(manager.is_running());
    EXPECT_TRUE(tab->startBtn->isEnabled());
    EXPECT_FALSE(tab->stopBtn->isEnabled());
    EXPECT_TRUE(tab->portInput->isEnabled());
    EXPECT_TRUE(tab->userInput->isEnabled());
    EXPECT_FALSE(tab->autoStartCheckbox->isChecked());
    // The one change on the screen: the refusal in the port status.
    EXPECT_EQ(tab->portStatusLabel->text(), QStringLiteral("시작실패"));
    const std::vector<std::string> expected{"stop_all_servers(ftp)"};
    EXPECT_EQ(window.log.calls, expected);
    EXPECT_FALSE(RegistryManager::is_autostart_enabled());
}

// A start that the manager (or the SFTP tab's own folder step) refuses shows
// "시작실패" in red with the reason in the tooltip; the next port edit clears
// both.
TEST_F(TabTest, RefusedStartShowsStartFailedWithTheReason) {
    enum class Cause { port_taken, no_folder, folder_blocked, no_manager, certificate };
    struct Case {
        const char* name;
        Kind kind;
        Cause cause;
        const char* reason;  // part of the tooltip
    };
    const Case cases[] = {
        {"FTP port taken", Kind::ftp, Cause::port_taken, "사용 중"},
        {"FTP no folder", Kind::ftp, Cause::no_folder, "저장 폴더가 지정되지 않았습니다"},
        {"FTP folder cannot be made", Kind::ftp, Cause::folder_blocked, "저장 폴더를 만들 수 없습니다"},
        {"FTP no manager", Kind::ftp, Cause::no_manager, "서버를 사용할 수 없습니다"},
        {"FTPS port taken", Kind::ftps, Cause::port_taken, "사용 중"},
        {"FTPS certificate cannot be made", Kind::ftps, Cause::certificate, "인증서를 만들 수 없습니다"},
        {"SFTP no folder", Kind::sftp, Cause::no_folder, "저장 폴더가 지정되지 않았습니다"},
        {"SFTP folder cannot be made", Kind::sftp, Cause::folder_blocked, "저장 폴더를 만들 수 없습니다"},
        {"SFTP port taken", Kind::sftp, Cause::port_taken, "사용 중"},
    };
    {
        std::ofstream(root / "plainfile") << "x";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifndef ORVALIS_HAVE_SFTP
        if (c.kind == Kind::sftp) continue;
#endif
        Listener taken;
        ASSERT_GT(taken.port, 0);
        Managers managers(*settings, root);
        const fs::path& cert_dir = managers.ftps.cert_dir;
        FakeMainWindow window;
        ServerTab* tab = managers.add_tab(window, c.kind, c.cause != Cause::no_manager);
        ASSERT_NE(tab, nullptr);
        tab->folderInput->setText(QString::fromStdString(orvalis::platform::utf8_text((root / "in"))));
        tab->portInput->setText(QString::number(c.cause == Cause::port_taken ? taken.port : free_port()));
        if (c.cause == Cause::no_folder) tab->folderInput->setText(QString());
        if (c.cause == Cause::folder_blocked)
            tab->folderInput->setText(QString::fromStdString(orvalis::platform::utf8_text((root / "plainfile" / "sub"))));
        if (c.cause == Cause::certificate) {
            std::error_code ec;
            fs::remove_all(cert_dir, ec);
            fs::create_directories(cert_dir.parent_path(), ec);
            std::ofstream(cert_dir) << "not a folder";
        }
        tab->userInput->setText("scan");
        tab->passwordInput->setText("pw");
        tab->port_checked = tab->port_available = true;

        EXPECT_FALSE(tab->start_server());
        EXPECT_EQ(tab->portStatusLabel->text(), QStringLiteral("시작실패"));
        EXPECT_TRUE(tab->portStatusLabel->styleSheet().contains("#e74c3c"));
        EXPECT_TRUE(tab->portStatusLabel->toolTip().contains(QString::fromUtf8(c.reason)))
            << tab->portStatusLabel->toolTip().toStdString();
        // The rest of the stopped state stays.
        EXPECT_TRUE(tab->startBtn->isEnabled());
        EXPECT_FALSE(tab->stopBtn->isEnabled());
        EXPECT_TRUE(tab->portInput->isEnabled());

        tab->portInput->setText(QString::number(free_port()));
        EXPECT_TRUE(tab->portStatusLabel->text().isEmpty());
        EXPECT_TRUE(tab->portStatusLabel->toolTip().isEmpty());
        if (c.cause == Cause::certificate) {
            std::error_code ec;
            fs::remove(cert_dir, ec);
        }
    }
}


TEST_F(TabTest, MainWindowFoundThroughParentsAndStopsOthersBeforeTheSave) {
    FTPServerManager manager(*settings);
    FakeMainWindow window;
    auto* tab = window.add(new FTPTab(*settings, &manager, window.stack));
    EXPECT_EQ(tab->get_main_window(), static_cast<MainWindowServices*>(&window));
    tab->folderInput->setText(QString::fromStdString(orvalis::platform::utf8_text((root / "in"))));
    tab->portInput->setText(QString::number(free_port()));
    tab->userInput->setText("scan");
    tab->passwordInput->setText("pw");
    // When the window stops the others, the tab's fields are not saved yet.
    std::string username_at_stop = "unset";
    window.on_stop_all = [&] { username_at_stop = saved("ftp", "username").get<std::string>(); };
    ASSERT_TRUE(tab->start_server(true));
    EXPECT_EQ(username_at_stop, "");
    tab->stop_server();

    // A tab with no window and no tray still starts and stops.
    FTPTab alone(*settings, &manager);
    EXPECT_EQ(alone.get_main_window(), nullptr);
    alone.folderInput->setText(QString::fromStdString(orvalis::platform::utf8_text((root / "in"))));
    alone.portInput->setText(QString::number(free_port()));
    ASSERT_TRUE(alone.start_server(true));
    EXPECT_TRUE(alone.autoStartCheckbox->isChecked());
    alone.stop_server();
    EXPECT_FALSE(manager.is_running());
}

// ---- auto-start rules ---------------------------------------------------------------

TEST_F(TabTest, LoadRemovesTheRunValueWhileNoServerRuns) {
    struct Case {
        bool server_running;
        bool run_value_before;
        bool box_after;
        bool run_value_after;
    };
    for (const Case& c : {Case{false, true, false, false}, Case{false, false, false, false},
                          Case{true, true, true, true}, Case{true, false, false, false}}) {
        SCOPED_TRACE(std::string("running=") + (c.server_running ? "yes" : "no") +
                     " run value=" + (c.run_value_before ? "yes" : "no"));
        FTPServerManager manager(*settings);
        if (c.server_running) {
            settings->set_setting("ftp", "enabled", true);
            settings->set_setting("ftp", "folder", (root / "in").string());
            settings->set_setting("ftp", "port", free_port());
            ASSERT_TRUE(manager.start_server(false));
        }
        if (c.run_value_before) {
            ASSERT_TRUE(RegistryManager::enable_autostart());
        } else {
            RegistryManager::disable_autostart();
        }
        settings->set_setting("general", "autostart", c.run_value_before);
        FTPTab tab(*settings, &manager);
        EXPECT_EQ(tab.autoStartCheckbox->isChecked(), c.box_after);
        EXPECT_EQ(tab.autoStartCheckbox->isEnabled(), c.server_running);
        EXPECT_EQ(RegistryManager::is_autostart_enabled(), c.run_value_after);
        if (!c.server_running) {
            EXPECT_EQ(saved("general", "autostart"), false);
        }
        manager.stop_server();
    }
}

TEST_F(TabTest, AutoStartClickWhileStoppedIsUndoneOutsideAutoStartMode) {
    FTPTab tab(*settings, nullptr);
    // The box is disabled while stopped; the handler still guards itself.
    tab.autoStartCheckbox->setChecked(true);
    EXPECT_FALSE(tab.autoStartCheckbox->isChecked());
    EXPECT_FALSE(RegistryManager::is_autostart_enabled());

    // With a run-state flag set, the request goes through.
    settings->set_setting("ftps", "last_state", true);
    tab.autoStartCheckbox->setChecked(true);
    EXPECT_TRUE(tab.autoStartCheckbox->isChecked());
    EXPECT_TRUE(RegistryManager::is_autostart_enabled());
    EXPECT_EQ(saved("general", "autostart"), true);
    tab.autoStartCheckbox->setChecked(false);
    EXPECT_FALSE(RegistryManager::is_autostart_enabled());
    EXPECT_EQ(saved("general", "autostart"), false);

    // The Run value cannot be written (a folder stands where the entry
    // goes): the box returns to clear, the errors are logged, and the
    // setting still records the request.
    fs::create_directories(autostart_entry());
    LogCapture capture;
    tab.autoStartCheckbox->setChecked(true);
    EXPECT_FALSE(tab.autoStartCheckbox->isChecked());
    EXPECT_EQ(saved("general", "autostart"), true);
    EXPECT_TRUE(capture.has("ftp_tab", spdlog::level::err, "🟦 ❌ Windows 자동시작 설정 실패")) << capture.dump();
    EXPECT_TRUE(capture.has("ftp_tab", spdlog::level::err,
                            "🟦 Windows 자동 시작 설정을 변경할 수 없습니다. 관리자 권한으로 실행해보세요."));
}

}  // namespace
