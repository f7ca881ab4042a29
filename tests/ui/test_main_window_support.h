/*
 * A test builds its window in steps: SetUp prepares the home and the settings, make_managers
 * creates the server managers, and make_window passes both to a MainWindow, so the managers must
 * exist first or the window receives null pointers. The hooks given to the window write into the
 * fixture's fields, and the tests read or change those fields to observe and steer it. Recorded
 * timers run only when a test calls fire_timers. The two free functions work with real loopback
 * sockets, so a manager can look started without its own start code having run.
 */
#pragma once

// Shared pieces of the main window and tray tests: a private home with every
// per-user folder inside it, hooks that record timers and waits instead of
// spending wall time, scripted tab pages, and servers that really listen on
// loopback without going through a manager's start.

#include "../support/free_port.h"
#include "../support/test_env.h"
#include "config/settings_manager.h"
#include "ftp/engine/handler_config.h"
#include "ftp/engine/server.h"
#include "ftp/ftp_handler.h"
#include "ftp/engine_log/engine_log_sink.h"
#include "ftp/ftp_server.h"
#include "ftp/ftps_server.h"
#include "ftp/ftp_server_thread.h"
#include "ui/main_window.h"
#include "ui/server_tab_page.h"
#include "ui/system_tray.h"

#ifdef ORVALIS_HAVE_SFTP
#include "sftp/accept_thread.h"
#include "sftp/sftp_server.h"
#endif

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orvalis::test {

namespace fs = std::filesystem;

// A tab page that records what the window and the tray ask of it.
class ScriptedPage : public ServerTabPage {
public:
    // The label, the checkbox and the layout belong to widget_, so Qt deletes them with it and the
    // public ip_label and auto_start pointers dangle from then on.
    ScriptedPage() : widget_(new QWidget) {
        auto* layout = new QVBoxLayout(widget_);
        ip_label = new QLabel(QStringLiteral("-"), widget_);
        ip_label->setObjectName("serverIPLabel");
        auto_start = new QCheckBox(widget_);
        layout->addWidget(ip_label);
        layout->addWidget(auto_start);
    }

    QWidget* widget() override { return widget_; }
    bool start_server(bool skip_port_check) override {
        // The call is recorded before on_start runs, so the callback already finds its own call in
        // start_calls. With no callback set, the start reports failure.
        start_calls.push_back(skip_port_check);
        return on_start ? on_start() : false;
    }
    void stop_server() override {
        ++stop_calls;
        if (on_stop) on_stop();
    }
    void update_server_controls() override { ++control_updates; }
    void update_ui_state(bool enabled) override {
        // Only enabling calls are counted; a call with false leaves no trace.
        if (enabled) ++inputs_enabled;
    }
    void set_port_state(bool checked, bool available) override {
        port_checked = checked;
        port_available = available;
    }
    QCheckBox* auto_start_checkbox() override { return auto_start; }
    QLabel* server_ip_label() override { return ip_label; }
    StartupManager* startup_manager() override { return nullptr; }

    std::function<bool()> on_start;
    std::function<void()> on_stop;
    std::vector<bool> start_calls;
    int stop_calls = 0;
    int control_updates = 0;
    int inputs_enabled = 0;
    bool port_checked = false;
    bool port_available = false;
    QLabel* ip_label;
    QCheckBox* auto_start;

private:
    QWidget* widget_;
};

using orvalis_test::free_port;

// Whether something accepts TCP connections on 127.0.0.1:port.
inline bool accepts_connections(int port) {
    // If no socket can be had, fd is -1, connect fails and the answer is false, the same as for a
    // port nobody listens on.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Puts a really listening FTP engine server into `manager`, the way a start
// leaves it (server, thread, run flag), without touching the settings.
inline void fake_running(FtpManagerBase& manager) {
    auto config = std::make_shared<ftp::HandlerConfig>();
    config->authorizer = std::make_shared<AnonymousAllowAllAuthorizer>(true);
    config->log_sink = engine_log_sink();
    auto srv = std::make_shared<ftp::FTPServer>(config);
    // Port 0 lets the kernel pick a free port, so the real port differs from the one in the
    // settings and has to be asked of the server.
    srv->listen("127.0.0.1", 0);
    manager.server = srv;
    // The lambda holds its own shared_ptr, so the server outlives a reset of manager.server for as
    // long as the thread's callable exists.
    manager.server_thread = std::make_shared<FtpServerThread>("Test-Server-Thread", [srv] { srv->serve(); });
    manager.running = true;
}

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root = testenv::make_temp_dir("orvalis-ui-");
        // The home is redirected before SettingsManager is built, so per-user paths it looks up
        // through the environment fall under root.
        testenv::use_home(root);
        fs::create_directories(root / "app");
        fs::create_directories(root / "cwd");
        std::error_code ec;
        // The working folder belongs to the whole process, so it is saved before use_resources
        // changes it and put back in TearDown.
        old_cwd = fs::current_path(ec);
        use_resources(true);
        settings = std::make_unique<SettingsManager>("settings.json", root / "app");
        settings->set_setting("ftp", "folder", (root / "scan").string());
        settings->set_setting("ftps", "folder", (root / "scan").string());
        settings->set_setting("sftp", "folder", (root / "scan").string());
    }

    void TearDown() override {
        // Teardown runs against the order of creation: the window holds raw pointers to the
        // managers, and the managers were built on a reference to the settings.
        window.reset();
        ftp.reset();
        ftps.reset();
#ifdef ORVALIS_HAVE_SFTP
        sftp.reset();
#endif
        settings.reset();
        std::error_code ec;
        // The process leaves the temporary tree before it is deleted. The error_code overloads
        // keep a failed cleanup from throwing.
        fs::current_path(old_cwd, ec);
        fs::remove_all(root, ec);
    }

    // The shipped images are found through the working folder: the build
    // folder has them, the empty temporary one has none.
    void use_resources(bool present) {
        std::error_code ec;
        fs::current_path(present ? fs::path(ORVALIS_TEST_BUILD_DIR) : root / "cwd", ec);
    }

    // Call this before make_window and not again while a window exists, because replacing a
    // manager would leave the window with a dangling pointer.
    void make_managers(bool with_sftp = true) {
        ftp = std::make_unique<FTPServerManager>(*settings);
        ftps = std::make_unique<FTPSServerManager>(*settings);
#ifdef ORVALIS_HAVE_SFTP
        if (with_sftp) sftp = std::make_unique<SFTPServerManager>(*settings);
#else
        (void)with_sftp;
#endif
    }

    // Null either when built without SFTP or when make_managers has not created the manager, so
    // tests can cover a window with no SFTP in both builds.
    ServerManager* sftp_manager() {
#ifdef ORVALIS_HAVE_SFTP
        return sftp.get();
#else
        return nullptr;
#endif
    }

    MainWindowHooks recording_hooks() {
        MainWindowHooks h;
        h.make_tab = [this](int index, MainWindow&) -> std::unique_ptr<ServerTabPage> {
            auto page = std::make_unique<ScriptedPage>();
            // The caller owns the page; this is only a borrowed pointer, valid while the page
            // lives. The index is not checked and must be 0 to 2.
            pages[index] = page.get();
            return page;
        };
        h.single_shot = [this](int ms, std::function<void()> fn) { timers.emplace_back(ms, std::move(fn)); };
        h.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(static_cast<int>(d.count())); };
        // The field is read at each call, so a test can change startup_mode or tray_available
        // after the window has been made.
        h.startup_mode = [this] { return startup_mode; };
        h.tray_available = [this] { return tray_available; };
        h.local_ip = [](bool) { return std::string("192.168.0.77"); };
        // Quit and forced exit are only counted, so the test process carries on and can check the
        // numbers.
        h.quit_event_loop = [this] { ++quit_requests; };
        h.force_exit = [this] { ++forced_exits; };
        return h;
    }

    void make_window(MainWindowHooks hooks) {
        // On a second call the new window is built before the assignment destroys the old one, so
        // both exist for a moment.
        window = std::make_unique<MainWindow>(*settings, ftp.get(), ftps.get(), sftp_manager(), std::move(hooks));
    }
    void make_window() { make_window(recording_hooks()); }

    // Runs every recorded timer of `ms` milliseconds once (and forgets them);
    // the number run.
    int fire_timers(int ms) {
        // Due callbacks are moved out before any runs, because a callback may schedule another
        // timer and so change the vector being walked. With timers 100 A, 500 B and 100 C,
        // fire_timers(100) runs A then C, returns 2 and keeps B; if A asks for another 100, that
        // one waits for the next call.
        std::vector<std::function<void()>> due;
        for (auto it = timers.begin(); it != timers.end();) {
            if (it->first == ms) {
                due.push_back(std::move(it->second));
                // erase already returns the following element, so the iterator advances only in
                // the other branch.
                it = timers.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& fn : due) fn();
        return static_cast<int>(due.size());
    }
    int timers_of(int ms) const {
        int n = 0;
        for (const auto& t : timers) n += t.first == ms;
        return n;
    }

    std::string settings_text() const {
        // Reads the file on disk, so it shows what was saved, not what the manager holds in
        // memory. A file that can't be opened gives an empty string, on which settings_file_json
        // throws a parse error.
        std::ifstream in(settings->settings_file());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    nlohmann::json settings_file_json() const { return nlohmann::json::parse(settings_text()); }

    fs::path root;
    fs::path old_cwd;
    std::unique_ptr<SettingsManager> settings;
    std::unique_ptr<FTPServerManager> ftp;
    std::unique_ptr<FTPSServerManager> ftps;
#ifdef ORVALIS_HAVE_SFTP
    std::unique_ptr<SFTPServerManager> sftp;
#endif
    // Declared after the settings and the managers, so it is destroyed before them even if
    // TearDown never ran.
    std::unique_ptr<MainWindow> window;
    ScriptedPage* pages[3] = {nullptr, nullptr, nullptr};

    std::vector<std::pair<int, std::function<void()>>> timers;
    std::vector<int> sleeps;
    bool startup_mode = false;
    bool tray_available = true;
    int quit_requests = 0;
    int forced_exits = 0;
};

}  // namespace orvalis::test

// Runs the tests under a QApplication on the offscreen platform.
#define ORVALIS_QT_TEST_MAIN                                               \
    int main(int argc, char** argv) {                                      \
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);                       \
        QApplication app(argc, argv);                                      \
        QApplication::setQuitOnLastWindowClosed(false);                    \
        ::testing::InitGoogleTest(&argc, argv);                            \
        return RUN_ALL_TESTS();                                            \
    }
