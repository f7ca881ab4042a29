#pragma once

// Shared pieces of the server tab tests: a fake main window and tray that
// record what the tabs ask of them, a capture of the tab loggers, a private
// home for each test, Python clients run as child processes, and one manager
// of each server for tabs of any kind.

#include "../support/free_port.h"
#include "../support/log_capture.h"
#include "../support/test_env.h"
#include "config/settings_manager.h"
#include "ftp/ftp_server.h"
#include "ftp/ftps_server.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"
#include "ui/ftp_tab.h"
#include "ui/ftps_tab.h"
#include "ui/sftp_tab.h"
#include "ui/ui_services.h"
#include "host/registry_manager.h"

#ifdef ORVALIS_HAVE_SFTP
#include "sftp/sftp_server.h"
#endif

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Readable QString values in assertion messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace orvalis::tabtest {

namespace fs = std::filesystem;

// ---- helpers ----------------------------------------------------------------

// Runs the event loop until `condition` holds; false when it did not within
// the limit (a hang guard, not a speed check).
inline bool wait_until(const std::function<bool()>& condition, int limit_ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// A TCP socket listening on 0.0.0.0 at an ephemeral port, closed on
// destruction.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) return;
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
};

using orvalis_test::free_port;

struct ProcessResult {
    int exit_code = -1;
    std::string output;
};

inline ProcessResult run_python(const QString& script, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(ORVALIS_TEST_PYTHON), QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll().toStdString()};
}

// What the fake main window and tray were asked, in order.
struct CallLog {
    std::vector<std::string> calls;
    int count(const std::string& call) const {
        int n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
    int index_of(const std::string& call) const {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i] == call) return static_cast<int>(i);
        return -1;
    }
};

class FakeTray : public TrayServices {
public:
    explicit FakeTray(CallLog& log) : log_(log) {}
    void set_last_running_server_type(const QString& type) override {
        type_ = type;
        log_.calls.push_back("tray.type=" + type.toStdString());
    }
    QString last_running_server_type() const override { return type_; }
    void update_menu() override { log_.calls.push_back("tray.update_menu"); }
    void set_server_status(const QString& server_type, const QString& status) override {
        log_.calls.push_back("tray.status=" + server_type.toStdString() + ":" + status.toStdString());
    }
    void showMessage(const QString&, const QString&, QSystemTrayIcon::MessageIcon, int) override {
        log_.calls.push_back("tray.showMessage");
    }

private:
    CallLog& log_;
    QString type_;
};

// Stands in for the main window: the tab is put inside a child widget, so
// the lookup has to walk more than one parent up.
class FakeMainWindow : public QWidget, public MainWindowServices {
public:
    explicit FakeMainWindow(bool with_tray = true) : tray_(log) {
        has_tray_ = with_tray;
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        stack = new QWidget(this);
        stack_layout = new QVBoxLayout(stack);
        stack_layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(stack);
        resize(510, 312);
    }
    void stop_all_servers(const std::string& except_server) override {
        log.calls.push_back("stop_all_servers(" + except_server + ")");
        if (on_stop_all) on_stop_all();
    }
    void on_server_status_changed() override {
        log.calls.push_back("on_server_status_changed");
        autostart_at_status_change.push_back(RegistryManager::is_autostart_enabled());
    }
    TrayServices* tray_icon() override { return has_tray_ ? &tray_ : nullptr; }

    template <class Tab>
    Tab* add(Tab* tab) {
        stack_layout->addWidget(tab);
        return tab;
    }

    CallLog log;
    std::vector<bool> autostart_at_status_change;
    std::function<void()> on_stop_all;
    QWidget* stack;
    QVBoxLayout* stack_layout;

private:
    FakeTray tray_;
    bool has_tray_;
};

// Collects the records of the tab loggers while it lives.
class LogCapture : public testlog::LogCapture {
public:
    LogCapture() : testlog::LogCapture({"ftp_tab", "ftps_tab", "sftp_tab"}) {}
};

inline const std::string kResources = ORVALIS_TEST_RESOURCES;

inline std::string built_resource(const std::string& rel) { return kResources + "/" + rel; }

enum class Kind { ftp, ftps, sftp };

inline const char* kind_name(Kind k) { return k == Kind::ftp ? "ftp" : k == Kind::ftps ? "ftps" : "sftp"; }

// ---- fixture ----------------------------------------------------------------

// Every test gets its own HOME and XDG folders, so the settings file, the
// XDG autostart entry, the host key and the certificates start fresh.
class TabTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = testenv::make_temp_dir("orvalis-uitabs-");
        testenv::use_home(root);
        fs::create_directories(root / "app");
        ServerTab::resource_resolver = built_resource;
        ServerTab::folder_dialog = [](QWidget*, const QString&, const QString&) { return QString(); };
        settings = std::make_unique<SettingsManager>("settings.json", root / "app");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path autostart_entry() const { return root / "config" / "autostart" / "OrvalisScanUtility.desktop"; }

    // The settings as saved: a second store reading the same file.
    nlohmann::ordered_json saved(const std::string& section, const std::string& key) {
        SettingsManager reread("settings.json", root / "app");
        return reread.get_setting(section, key);
    }

    std::unique_ptr<ServerTab> make_tab(Kind kind, QWidget* parent = nullptr) {
        switch (kind) {
            case Kind::ftp: return std::make_unique<FTPTab>(*settings, nullptr, parent);
            case Kind::ftps: return std::make_unique<FTPSTab>(*settings, nullptr, parent);
            case Kind::sftp: return std::make_unique<SFTPTab>(*settings, nullptr, parent);
        }
        return nullptr;
    }

    // Fills in the tab's folder, a free port and, where given, the
    // credentials, then runs the port check, which must find the port free.
    static ::testing::AssertionResult fill_in_and_check_port(ServerTab* tab, const fs::path& folder,
                                                             const QString& user = {}, const QString& password = {}) {
        tab->folderInput->setText(QString::fromStdString(orvalis::platform::utf8_text(folder)));
        tab->portInput->setText(QString::number(free_port()));
        if (!user.isEmpty()) tab->userInput->setText(user);
        if (!password.isEmpty()) tab->passwordInput->setText(password);
        tab->check_port();
        if (!wait_until([&] { return tab->port_checked; })) {
            return ::testing::AssertionFailure() << "the port check did not end";
        }
        if (!tab->port_available) {
            return ::testing::AssertionFailure() << tab->portStatusLabel->text().toStdString();
        }
        return ::testing::AssertionSuccess();
    }

    static void save_screenshot(QWidget* widget, const std::string& name) {
        const QString dir = QStringLiteral(ORVALIS_TEST_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        widget->grab().save(dir + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png"));
    }

    fs::path root;
    std::unique_ptr<SettingsManager> settings;
};

template <class T>
T* child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QString::fromLatin1(name));
}

// One manager of each server (the SFTP one's host key under `root`), and
// tabs of any kind on them.
struct Managers {
    Managers(SettingsManager& settings, const fs::path& root)
        : settings(settings),
          ftp(settings),
          ftps(settings)
#ifdef ORVALIS_HAVE_SFTP
          ,
          sftp(settings, sftp_options(root))
#endif
    {
        (void)root;
    }
    // A tab of `kind` in `window`, on its manager or on none; null for an
    // SFTP tab in a build without SFTP.
    ServerTab* add_tab(FakeMainWindow& window, Kind kind, bool with_manager = true) {
        switch (kind) {
            case Kind::ftp: return window.add(new FTPTab(settings, with_manager ? &ftp : nullptr, window.stack));
            case Kind::ftps: return window.add(new FTPSTab(settings, with_manager ? &ftps : nullptr, window.stack));
            case Kind::sftp:
#ifdef ORVALIS_HAVE_SFTP
                return window.add(new SFTPTab(settings, with_manager ? &sftp : nullptr, window.stack));
#else
                break;
#endif
        }
        return nullptr;
    }

    SettingsManager& settings;
    FTPServerManager ftp;
    FTPSServerManager ftps;
#ifdef ORVALIS_HAVE_SFTP
    static SFTPServerOptions sftp_options(const fs::path& root) {
        SFTPServerOptions options;
        options.host_key_file = root / "key" / "host.pem";
        return options;
    }
    SFTPServerManager sftp;
#endif
};

}  // namespace orvalis::tabtest
