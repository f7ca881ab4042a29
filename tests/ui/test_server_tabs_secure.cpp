// Server tabs: real starts and stops of the FTPS and SFTP servers through
// their tabs, checked with real clients.

#include "test_server_tabs_support.h"

using namespace orvalis;
using namespace orvalis::tabtest;

namespace {

const char* kFtpsClient = R"PY(
import ftplib, io, ssl, sys
port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
f = ftplib.FTP_TLS(context=ctx)
f.connect('127.0.0.1', port, timeout=20)
print(f.getwelcome())
f.login(user, password)
f.prot_p()
f.storbinary('STOR from_tab_test.txt', io.BytesIO(b'scanned page'))
f.quit()
print('OK')
)PY";

const char* kSftpClient = R"PY(
import sys
try:
    import paramiko
except ImportError:
    print('NO-PARAMIKO'); sys.exit(0)
port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
t = paramiko.Transport(('127.0.0.1', port))
t.connect(username=user, password=password)
s = paramiko.SFTPClient.from_transport(t)
with s.open('from_tab_test.txt', 'wb') as fh:
    fh.write(b'scanned page')
s.close(); t.close()
print('OK')
)PY";

TEST_F(TabTest, FtpsTabStartsAndStopsWithAutoStartInEveryCase) {
    FTPSServerManager manager(*settings);
    FakeMainWindow window;
    auto* tab = window.add(new FTPSTab(*settings, &manager, window.stack));
    window.show();
    save_screenshot(&window, "ftps_tab_stopped");
    ASSERT_TRUE(fill_in_and_check_port(tab, root / "ftps_in", "scan", "pw"));

    ASSERT_TRUE(tab->start_server());
    ASSERT_TRUE(manager.is_running());
    const std::vector<std::string> first{"stop_all_servers(ftps)", "tray.status=FTPS:starting",
                                         "tray.type=FTPS",         "tray.status=FTPS:running",
                                         "tray.update_menu",       "on_server_status_changed"};
    ASSERT_GE(window.log.calls.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(window.log.calls.begin(), window.log.calls.begin() + 6), first);
    // Here the Run value comes before the window's status push.
    ASSERT_EQ(window.autostart_at_status_change.size(), 1u);
    EXPECT_TRUE(window.autostart_at_status_change[0]);
    EXPECT_TRUE(tab->autoStartCheckbox->isChecked());
    EXPECT_TRUE(tab->autoStartCheckbox->isEnabled());
    EXPECT_EQ(saved("general", "autostart"), true);
    EXPECT_EQ(saved("ftps", "enabled"), true);
    EXPECT_EQ(saved("ftps", "last_state"), true);
    ASSERT_TRUE(wait_until([&] { return window.log.count("tray.update_menu") == 3; }));

    const int port = tab->portInput->text().toInt();
    const auto client = run_python(QString::fromLatin1(kFtpsClient), {QString::number(port), "scan", "pw"});
    EXPECT_EQ(client.exit_code, 0) << client.output;
    EXPECT_TRUE(fs::exists(root / "ftps_in" / "from_tab_test.txt"));
    save_screenshot(&window, "ftps_tab_running");

    // The user clears the box; the stop still removes the Run value and
    // stores false.
    tab->autoStartCheckbox->click();
    EXPECT_FALSE(RegistryManager::is_autostart_enabled());
    settings->set_setting("general", "autostart", true);
    window.log.calls.clear();
    tab->stopBtn->click();
    EXPECT_FALSE(manager.is_running());
    EXPECT_FALSE(tab->autoStartCheckbox->isChecked());
    EXPECT_FALSE(tab->autoStartCheckbox->isEnabled());
    EXPECT_EQ(saved("general", "autostart"), false);
    EXPECT_TRUE(tab->portStatusLabel->text().isEmpty());
    const std::vector<std::string> stop_calls{"tray.type=FTPS", "tray.update_menu", "on_server_status_changed"};
    EXPECT_EQ(window.log.calls, stop_calls);
}

#ifdef ORVALIS_HAVE_SFTP
TEST_F(TabTest, SftpTabCreatesTheFolderStartsAndStops) {
    SFTPServerOptions options;
    options.host_key_file = root / "key" / "host.pem";
    SFTPServerManager manager(*settings, options);
    FakeMainWindow window;
    auto* tab = window.add(new SFTPTab(*settings, &manager, window.stack));
    window.show();
    save_screenshot(&window, "sftp_tab_stopped");

    const fs::path folder = root / "not" / "yet" / "there";
    ASSERT_TRUE(fill_in_and_check_port(tab, folder, "scan", "pw"));

    ASSERT_TRUE(tab->start_server());
    EXPECT_TRUE(fs::is_directory(folder));
    ASSERT_TRUE(manager.is_running());
    const std::vector<std::string> first{"stop_all_servers(sftp)", "tray.update_menu", "on_server_status_changed"};
    ASSERT_GE(window.log.calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(window.log.calls.begin(), window.log.calls.begin() + 3), first);
    EXPECT_EQ(window.log.count("tray.type=SFTP"), 0);
    EXPECT_TRUE(tab->autoStartCheckbox->isChecked());
    EXPECT_TRUE(tab->autoStartCheckbox->isEnabled());
    EXPECT_FALSE(tab->startBtn->isEnabled());
    EXPECT_TRUE(tab->stopBtn->isEnabled());
    EXPECT_FALSE(tab->portInput->isEnabled());
    EXPECT_TRUE(RegistryManager::is_autostart_enabled());
    EXPECT_EQ(saved("general", "autostart"), true);
    EXPECT_EQ(saved("sftp", "enabled"), true);
    EXPECT_EQ(saved("sftp", "last_state"), true);
    // The refreshes at 100, 300, 800 and 2000 ms.
    ASSERT_TRUE(wait_until([&] { return window.log.count("tray.update_menu") == 5; }));

    const int port = tab->portInput->text().toInt();
    const auto client = run_python(QString::fromLatin1(kSftpClient), {QString::number(port), "scan", "pw"});
    EXPECT_EQ(client.exit_code, 0) << client.output;
    if (client.output.find("NO-PARAMIKO") == std::string::npos) {
        EXPECT_TRUE(fs::exists(folder / "from_tab_test.txt")) << client.output;
    }
    save_screenshot(&window, "sftp_tab_running");

    window.log.calls.clear();
    tab->stopBtn->click();
    EXPECT_FALSE(manager.is_running());
    const std::vector<std::string> stop_calls{"tray.type=SFTP", "tray.update_menu", "on_server_status_changed"};
    EXPECT_EQ(window.log.calls, stop_calls);
    EXPECT_FALSE(tab->autoStartCheckbox->isChecked());
    EXPECT_FALSE(tab->autoStartCheckbox->isEnabled());
    EXPECT_FALSE(RegistryManager::is_autostart_enabled());
    EXPECT_EQ(saved("general", "autostart"), false);
    EXPECT_EQ(saved("sftp", "last_state"), false);
    EXPECT_TRUE(tab->portStatusLabel->text().isEmpty());
}
#endif

}  // namespace
