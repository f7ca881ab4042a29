// Widget tests of the FTP, FTPS and SFTP tabs under the offscreen platform:
// the widget tree, the settings binding, the port field and port check, the
// credentials gate, real starts and stops of the servers through the tabs
// (checked with real clients), the calls into the main window and the tray,
// the auto-start rules and the looks without artwork.

#include "../support/free_port.h"
#include "config/settings_manager.h"
#include "ftp/ftp_server.h"
#include "ftp/ftps_server.h"
#include "platform/paths.h"
#include "ui/ftp_tab.h"
#include "ui/ftps_tab.h"
#include "ui/sftp_tab.h"
#include "ui/ui_services.h"
#include "host/registry_manager.h"

#ifdef ORVALIS_HAVE_SFTP
#include "sftp/sftp_server.h"
#endif

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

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

namespace fs = std::filesystem;
using namespace orvalis;

// Readable QString values in assertion messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// ---- helpers ----------------------------------------------------------------

// Runs the event loop until `condition` holds; false when it did not within
// the limit (a hang guard, not a speed check).
bool wait_until(const std::function<bool()>& condition, int limit_ms = 30000) {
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

ProcessResult run_python(const QString& script, const QStringList& args) {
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
class LogCapture {
public:
    struct Record {
        spdlog::level::level_enum level;
        std::string logger;
        std::string text;
    };

    LogCapture() : sink_(std::make_shared<Sink>()) {
        for (const char* name : {"ftp_tab", "ftps_tab", "sftp_tab"}) {
            auto logger = get_logger(name);
            logger->sinks().push_back(sink_);
            loggers_.push_back(logger);
        }
    }
    ~LogCapture() {
        for (auto& logger : loggers_) {
            auto& sinks = logger->sinks();
            sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        }
    }
    bool has(const std::string& logger, spdlog::level::level_enum level, const std::string& text) const {
        std::lock_guard lock(sink_->records_mutex);
        for (const auto& r : sink_->records)
            if (r.logger == logger && r.level == level && r.text == text) return true;
        return false;
    }
    bool has_containing(const std::string& logger, spdlog::level::level_enum level, const std::string& part) const {
        std::lock_guard lock(sink_->records_mutex);
        for (const auto& r : sink_->records)
            if (r.logger == logger && r.level == level && r.text.find(part) != std::string::npos) return true;
        return false;
    }
    std::string dump() const {
        std::lock_guard lock(sink_->records_mutex);
        std::string out;
        for (const auto& r : sink_->records) out += r.logger + ": " + r.text + "\n";
        return out;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        std::mutex records_mutex;
        std::vector<Record> records;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(records_mutex);
            records.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                               std::string(msg.payload.begin(), msg.payload.end())});
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
    std::vector<Logger> loggers_;
};

const std::string kResources = ORVALIS_TEST_RESOURCES;

std::string built_resource(const std::string& rel) { return kResources + "/" + rel; }

enum class Kind { ftp, ftps, sftp };

const char* kind_name(Kind k) { return k == Kind::ftp ? "ftp" : k == Kind::ftps ? "ftps" : "sftp"; }

// ---- fixture ----------------------------------------------------------------

// Every test gets its own HOME and XDG folders, so the settings file, the
// XDG autostart entry, the host key and the certificates start fresh.
class TabTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvalis-uitabs-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("XDG_DESKTOP_DIR", (root / "Desktop").c_str(), 1);
        ::setenv("APPDATA", (root / "appdata").c_str(), 1);
        ::setenv("PROGRAMDATA", (root / "programdata").c_str(), 1);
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

// ---- widget tree -------------------------------------------------------------

TEST_F(TabTest, WidgetTreeCarriesTheNamedChildrenOfEveryTab) {
    for (Kind kind : {Kind::ftp, Kind::ftps, Kind::sftp}) {
        SCOPED_TRACE(kind_name(kind));
        auto tab = make_tab(kind);
        tab->show();
        QCoreApplication::processEvents();

        auto* box = child<QCheckBox>(tab.get(), "autoStartCheckbox");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Windows 시작 시 자동실행"));
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(box->isEnabled());
        for (const char* name : {"contentWidget", "whiteContainer", "separator", "serverIPLabel", "portStatusLabel",
                                 "loadingLabel", "portInput", "portCheckBtn", "folderInput", "findBtn", "userInput",
                                 "passwordInput", "stopBtn", "startBtn"})
            EXPECT_NE(child<QWidget>(tab.get(), name), nullptr) << name;
        EXPECT_EQ(child<QWidget>(tab.get(), "anonymousCheckbox") != nullptr, kind == Kind::ftp);

        // The tab's own layout and the panel's.
        EXPECT_EQ(tab->layout()->contentsMargins(), QMargins(3, 10, 3, 10));
        EXPECT_EQ(tab->layout()->spacing(), 0);
        EXPECT_EQ(tab->contentWidget->layout()->contentsMargins(), QMargins(0, 15, 0, 0));
        EXPECT_EQ(tab->whiteContainer->layout()->contentsMargins(), QMargins(15, 10, 15, 10));
        EXPECT_EQ(tab->whiteContainer->layout()->spacing(), 10);
        if (kind == Kind::ftp) {
            EXPECT_EQ(tab->whiteContainer->minimumHeight(), 80);
            EXPECT_NE(tab->whiteContainer->maximumHeight(), 160);
        } else {
            EXPECT_EQ(tab->whiteContainer->minimumHeight(), 160);
            EXPECT_EQ(tab->whiteContainer->maximumHeight(), 160);
        }
        EXPECT_TRUE(tab->whiteContainer->styleSheet().contains("#d0d0d0"));
        EXPECT_TRUE(tab->whiteContainer->styleSheet().contains("border-radius: 8px"));

        // Fields and their limits.
        EXPECT_EQ(tab->portInput->text(), kind == Kind::sftp ? "22" : "21");
        EXPECT_EQ(tab->portInput->maxLength(), 5);
        EXPECT_EQ(tab->portInput->width(), 60);
        EXPECT_EQ(tab->userInput->width(), 150);
        EXPECT_EQ(tab->userInput->maxLength(), 15);
        EXPECT_EQ(tab->passwordInput->maxLength(), 15);
        EXPECT_EQ(tab->passwordInput->echoMode(), QLineEdit::Password);
        EXPECT_EQ(tab->serverIPLabel->width(), 120);
        EXPECT_FALSE(tab->serverIPLabel->text().isEmpty());
        EXPECT_TRUE(tab->portStatusLabel->text().isEmpty());
        EXPECT_FALSE(tab->loadingLabel->isVisible());
        EXPECT_EQ(tab->loadingLabel->text(), QStringLiteral("확인중..."));
        EXPECT_FALSE(tab->loadingTimer->isActive());
        EXPECT_EQ(tab->port_check_thread, nullptr);
        EXPECT_FALSE(tab->port_checked);
        EXPECT_FALSE(tab->port_available);
        EXPECT_EQ(tab->loadingDots, 0);
        EXPECT_NE(tab->startup_manager, nullptr);

        // Labels of the rows.
        QStringList texts;
        for (auto* label : tab->findChildren<QLabel*>()) texts << label->text();
        for (const char* t : {"PC IP:", "포트:", "저장폴더:", "사용자명:", "비밀번호:"})
            EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;

        // Stopped state of the buttons; the start button is right of the stop button.
        EXPECT_TRUE(tab->startBtn->isEnabled());
        EXPECT_FALSE(tab->stopBtn->isEnabled());
        EXPECT_LT(tab->stopBtn->mapTo(tab.get(), QPoint()).x(), tab->startBtn->mapTo(tab.get(), QPoint()).x());

        // The rule under the check box runs past both edges, also after a resize.
        EXPECT_EQ(tab->separator->parentWidget(), tab.get());
        tab->resize(600, 330);
        QCoreApplication::processEvents();
        EXPECT_EQ(tab->separator->geometry(), QRect(-10, 40, 620, 2));
    }
}

TEST_F(TabTest, SeparatorStartsAt530AndPanelOrderFollowsTheRows) {
    FTPTab tab(*settings, nullptr);
    EXPECT_EQ(tab.separator->geometry(), QRect(-10, 40, 530, 2));
    tab.resize(510, 312);
    tab.show();
    QCoreApplication::processEvents();
    // Top to bottom: address row, folder row, anonymous switch, credentials.
    auto y = [&](QWidget* w) { return w->mapTo(&tab, QPoint()).y(); };
    EXPECT_LT(y(tab.portInput), y(tab.folderInput));
    EXPECT_LT(y(tab.folderInput), y(tab.anonymousCheckbox));
    EXPECT_LT(y(tab.anonymousCheckbox), y(tab.userInput));
    EXPECT_LT(y(tab.autoStartCheckbox), y(tab.whiteContainer));
    // The panel's spacing is cancelled between the switch and the credentials.
    EXPECT_LE(y(tab.userInput) - (y(tab.anonymousCheckbox) + tab.anonymousCheckbox->height()), 2);
}

// ---- settings binding ----------------------------------------------------------

TEST_F(TabTest, SettingsFillTheFieldsAndSaveWritesThemBack) {
    struct Case {
        Kind kind;
        std::string section;
        int default_port;
    };
    for (const Case& c : {Case{Kind::ftp, "ftp", 21}, Case{Kind::ftps, "ftps", 21}, Case{Kind::sftp, "sftp", 22}}) {
        SCOPED_TRACE(c.section);
        settings->set_setting(c.section, "port", 2121);
        settings->set_setting(c.section, "folder", (root / "in").string());
        settings->set_setting(c.section, "username", "scanner");
        settings->set_setting(c.section, "password", "s3cret");
        settings->set_setting(c.section, "enabled", false);
        auto tab = make_tab(c.kind);
        EXPECT_EQ(tab->portInput->text(), "2121");
        EXPECT_EQ(tab->folderInput->text().toStdString(), (root / "in").string());
        EXPECT_EQ(tab->userInput->text(), "scanner");
        EXPECT_EQ(tab->passwordInput->text(), "s3cret");

        // Edits reach the store and the file only through save_settings.
        tab->portInput->setText("");
        tab->folderInput->setText("/tmp/some where");
        tab->userInput->setText("  spaced user ");
        tab->passwordInput->setText(" pw ");
        EXPECT_NE(saved(c.section, "username"), "  spaced user ");
        tab->save_settings();
        EXPECT_EQ(saved(c.section, "port"), c.default_port);
        EXPECT_EQ(saved(c.section, "folder"), "/tmp/some where");
        EXPECT_EQ(saved(c.section, "username"), "  spaced user ");
        EXPECT_EQ(saved(c.section, "password"), " pw ");
        // Only the FTPS and SFTP tabs mark their server enabled on a save.
        EXPECT_EQ(saved(c.section, "enabled"), c.kind != Kind::ftp);

        tab->portInput->setText("990");
        tab->save_settings();
        EXPECT_EQ(saved(c.section, "port"), 990);
    }
}

TEST_F(TabTest, MissingKeysGiveTheDefaultsOfEachTab) {
    // A settings file without the server sections.
    {
        std::ofstream out(root / "app" / "settings.json");
        out << R"({"general": {"autostart": false}})";
    }
    settings = std::make_unique<SettingsManager>("settings.json", root / "app");
    auto ftp = make_tab(Kind::ftp);
    auto sftp = make_tab(Kind::sftp);
    // The store merges defaults; either way the port texts are the defaults.
    EXPECT_EQ(ftp->portInput->text(), "21");
    EXPECT_EQ(sftp->portInput->text(), "22");
    EXPECT_TRUE(ftp->userInput->text().isEmpty());
    EXPECT_FALSE(ftp->folderInput->text().isEmpty());
}

TEST_F(TabTest, AnonymousSettingDisablesTheCredentialsAndIsSaved) {
    settings->set_setting("ftp", "allow_anonymous", true);
    FTPTab tab(*settings, nullptr);
    EXPECT_TRUE(tab.anonymousCheckbox->isChecked());
    EXPECT_FALSE(tab.userInput->isEnabled());
    EXPECT_FALSE(tab.passwordInput->isEnabled());
    // Unlocking the inputs keeps the credentials locked in anonymous mode.
    tab.update_ui_state(true);
    EXPECT_FALSE(tab.userInput->isEnabled());
    EXPECT_TRUE(tab.portInput->isEnabled());

    tab.anonymousCheckbox->setChecked(false);
    EXPECT_TRUE(tab.userInput->isEnabled());
    EXPECT_TRUE(tab.passwordInput->isEnabled());
    tab.save_settings();
    EXPECT_EQ(saved("ftp", "allow_anonymous"), false);
    tab.anonymousCheckbox->setChecked(true);
    tab.save_settings();
    EXPECT_EQ(saved("ftp", "allow_anonymous"), true);
}

TEST_F(TabTest, UpdateUiStateLocksAndUnlocksTheInputs) {
    for (Kind kind : {Kind::ftp, Kind::ftps, Kind::sftp}) {
        SCOPED_TRACE(kind_name(kind));
        auto tab = make_tab(kind);
        tab->port_checked = tab->port_available = true;
        tab->portStatusLabel->setText("확인됨");
        tab->update_ui_state(false);
        for (QWidget* w : std::initializer_list<QWidget*>{tab->portInput, tab->folderInput, tab->portCheckBtn,
                                                          tab->findBtn, tab->userInput, tab->passwordInput})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        // Locking leaves the port check as it was.
        EXPECT_TRUE(tab->port_checked);
        EXPECT_EQ(tab->portStatusLabel->text(), "확인됨");
        tab->update_ui_state(true);
        for (QWidget* w : std::initializer_list<QWidget*>{tab->portInput, tab->folderInput, tab->portCheckBtn,
                                                          tab->findBtn, tab->userInput, tab->passwordInput})
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_FALSE(tab->port_checked);
        EXPECT_FALSE(tab->port_available);
        EXPECT_TRUE(tab->portStatusLabel->text().isEmpty());
    }
}

TEST_F(TabTest, BrowseFolderTakesTheDialogAnswer) {
    FTPTab tab(*settings, nullptr);
    tab.folderInput->setText("/start/here");
    QString asked_title, asked_dir;
    QWidget* asked_parent = nullptr;
    ServerTab::folder_dialog = [&](QWidget* parent, const QString& title, const QString& dir) {
        asked_parent = parent;
        asked_title = title;
        asked_dir = dir;
        return QStringLiteral("/chosen/folder");
    };
    tab.findBtn->click();
    EXPECT_EQ(asked_parent, &tab);
    EXPECT_EQ(asked_title, QStringLiteral("저장 폴더 선택"));
    EXPECT_EQ(asked_dir, "/start/here");
    EXPECT_EQ(tab.folderInput->text(), "/chosen/folder");
    // Nothing is saved until the next start.
    EXPECT_NE(saved("ftp", "folder"), "/chosen/folder");

    // A cancelled dialog changes nothing.
    ServerTab::folder_dialog = [](QWidget*, const QString&, const QString&) { return QString(); };
    tab.findBtn->click();
    EXPECT_EQ(tab.folderInput->text(), "/chosen/folder");
}

// ---- port field and port check ------------------------------------------------------

TEST_F(TabTest, PortFieldAcceptsDigitsOnlyAndClampsTo65535) {
    struct Case {
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {"70000", "65535"}, {"65535", "65535"}, {"65536", "65535"}, {"99999", "65535"},
        {"12a3", "123"},    {"abc", ""},        {"1234567", "12345"}, {"-5", "5"},
        {"8021", "8021"},   {"0", "0"},
    };
    FTPTab tab(*settings, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        tab.portInput->clear();
        tab.port_checked = tab.port_available = true;
        QTest::keyClicks(tab.portInput, QString::fromLatin1(c.typed));
        EXPECT_EQ(tab.portInput->text(), QString::fromLatin1(c.shown));
        // Every change of the text asks for a new check.
        if (QString::fromLatin1(c.shown).size() > 0) {
            EXPECT_FALSE(tab.port_checked);
            EXPECT_FALSE(tab.port_available);
        }
    }
    // The clamp keeps the cursor within the five digits.
    tab.portInput->setText("7000");
    tab.portInput->setCursorPosition(4);
    QTest::keyClicks(tab.portInput, "0");
    EXPECT_EQ(tab.portInput->text(), "65535");
    EXPECT_EQ(tab.portInput->cursorPosition(), 5);
}

TEST_F(TabTest, CheckPortRejectsInvalidTextAndFillsTheDefaultForEmptyOrZero) {
    // "00" is not a port: no thread, a red text, and the start is blocked.
    for (Kind kind : {Kind::ftp, Kind::ftps, Kind::sftp}) {
        SCOPED_TRACE(kind_name(kind));
        auto tab = make_tab(kind);
        tab->portInput->setText("00");
        tab->portCheckBtn->click();
        EXPECT_EQ(tab->port_check_thread, nullptr);
        EXPECT_EQ(tab->portStatusLabel->text(), QStringLiteral("잘못된포트!!"));
        EXPECT_TRUE(tab->portStatusLabel->styleSheet().contains("#e74c3c"));
        EXPECT_TRUE(tab->port_checked);
        EXPECT_FALSE(tab->port_available);
        tab->userInput->setText("u");
        tab->passwordInput->setText("p");
        EXPECT_FALSE(tab->start_server());
        EXPECT_EQ(tab->portStatusLabel->text(), QStringLiteral("잘못된포트!!"));

        // Empty and "0" become the tab's default port, which is then checked.
        for (const char* text : {"", "0"}) {
            SCOPED_TRACE(text);
            tab->portInput->setText(QString::fromLatin1(text));
            tab->check_port();
            EXPECT_EQ(tab->portInput->text(), kind == Kind::sftp ? "22" : "21");
            ASSERT_NE(tab->port_check_thread, nullptr);
            EXPECT_EQ(tab->port_check_thread->port, kind == Kind::sftp ? 22 : 21);
            ASSERT_TRUE(wait_until([&] { return tab->port_checked; }));
            EXPECT_TRUE(tab->portStatusLabel->text() == QStringLiteral("확인됨") ||
                        tab->portStatusLabel->text() == QStringLiteral("포트사용중!!") ||
                        tab->portStatusLabel->text() == QStringLiteral("권한필요!!"));
        }
    }
}

TEST_F(TabTest, PortCheckReportsFreeAndTakenPortsAndLocksTheControlsMeanwhile) {
    for (Kind kind : {Kind::ftp, Kind::ftps, Kind::sftp}) {
        SCOPED_TRACE(kind_name(kind));
        auto tab = make_tab(kind);
        tab->show();

        struct Case {
            bool taken;
            const char* text;
            const char* colour;
        };
        for (const Case& c : {Case{false, "확인됨", "#27ae60"}, Case{true, "포트사용중!!", "#e74c3c"}}) {
            SCOPED_TRACE(c.text);
            Listener listener;
            ASSERT_GT(listener.port, 0);
            int port = listener.port;
            if (!c.taken) {
                ::close(listener.fd);
                listener.fd = -1;
            }
            tab->portInput->setText(QString::number(port));
            EXPECT_FALSE(tab->port_checked);
            tab->check_port();

            // Checking: the animation runs and every control is locked.
            ASSERT_NE(tab->port_check_thread, nullptr);
            EXPECT_EQ(tab->port_check_thread->port, port);
            EXPECT_TRUE(tab->loadingTimer->isActive());
            EXPECT_EQ(tab->loadingTimer->interval(), 300);
            EXPECT_TRUE(tab->loadingLabel->isVisible());
            EXPECT_FALSE(tab->portStatusLabel->isVisible());
            for (QWidget* w : std::initializer_list<QWidget*>{tab->portCheckBtn, tab->portInput, tab->folderInput,
                                                              tab->findBtn, tab->userInput, tab->passwordInput,
                                                              tab->startBtn, tab->stopBtn, tab->autoStartCheckbox})
                EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();

            ASSERT_TRUE(wait_until([&] { return tab->port_checked; }));
            EXPECT_EQ(tab->port_available, !c.taken);
            EXPECT_EQ(tab->portStatusLabel->text(), QString::fromUtf8(c.text));
            EXPECT_TRUE(tab->portStatusLabel->styleSheet().contains(c.colour));
            EXPECT_TRUE(tab->portStatusLabel->isVisible());
            EXPECT_FALSE(tab->loadingLabel->isVisible());
            EXPECT_FALSE(tab->loadingTimer->isActive());
            for (QWidget* w : std::initializer_list<QWidget*>{tab->portCheckBtn, tab->portInput, tab->folderInput,
                                                              tab->findBtn, tab->userInput, tab->passwordInput,
                                                              tab->startBtn})
                EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
            EXPECT_FALSE(tab->stopBtn->isEnabled());
            EXPECT_FALSE(tab->autoStartCheckbox->isEnabled());

            // Any edit of the port asks for a new check.
            tab->portInput->setText(QString::number(port + 1));
            EXPECT_FALSE(tab->port_checked);
            EXPECT_TRUE(tab->portStatusLabel->text().isEmpty());
        }
    }
}

TEST_F(TabTest, PortCheckResultPicksTheRedTextByItsReason) {
    struct Case {
        const char* message;  // what the check thread reported
        const char* text;     // what the label shows
    };
    const Case cases[] = {
        {"권한필요!!", "권한필요!!"},  // a privileged port refused to an ordinary user
        {"포트사용중!!", "포트사용중!!"},
        {"포트확인실패", "포트사용중!!"},
    };
    for (Kind kind : {Kind::ftp, Kind::ftps, Kind::sftp}) {
        SCOPED_TRACE(kind_name(kind));
        auto tab = make_tab(kind);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            tab->on_port_check_finished(false, QString::fromUtf8(c.message), 21);
            EXPECT_EQ(tab->portStatusLabel->text(), QString::fromUtf8(c.text));
            EXPECT_TRUE(tab->portStatusLabel->styleSheet().contains("#e74c3c"));
            EXPECT_TRUE(tab->port_checked);
            EXPECT_FALSE(tab->port_available);
        }
    }
}

TEST_F(TabTest, LoadingTextCyclesThroughFourSteps) {
    FTPTab tab(*settings, nullptr);
    const char* expected[] = {"확인중", "확인중.", "확인중..", "확인중...", "확인중", "확인중."};
    for (const char* text : expected) {
        tab.update_loading_text();
        EXPECT_EQ(tab.loadingLabel->text(), QString::fromUtf8(text));
    }
    EXPECT_EQ(tab.loadingDots, 6);
    // A new check starts the count again.
    tab.portInput->setText(QString::number(free_port()));
    tab.check_port();
    EXPECT_EQ(tab.loadingDots, 0);
    ASSERT_TRUE(wait_until([&] { return tab.port_checked; }));
}

TEST_F(TabTest, AnonymousSwitchInCheckingKeepsCredentialsLockedAfterwards) {
    FTPTab tab(*settings, nullptr);
    tab.anonymousCheckbox->setChecked(true);
    tab.portInput->setText(QString::number(free_port()));
    tab.check_port();
    EXPECT_FALSE(tab.anonymousCheckbox->isEnabled());
    ASSERT_TRUE(wait_until([&] { return tab.port_checked; }));
    EXPECT_TRUE(tab.anonymousCheckbox->isEnabled());
    EXPECT_FALSE(tab.userInput->isEnabled());
    EXPECT_FALSE(tab.passwordInput->isEnabled());
}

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
    tab->folderInput->setText(QString::fromStdString((root / "plainfile" / "sub").string()));
    EXPECT_FALSE(tab->start_server(true));
    EXPECT_TRUE(window.log.calls.empty());
    EXPECT_FALSE(manager.is_running());
#else
    GTEST_SKIP() << "built without SFTP support";
#endif
}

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

TEST_F(TabTest, FtpTabStartsAnAnonymousServerAndStopsIt) {
    FTPServerManager manager(*settings);
    FakeMainWindow window;
    auto* tab = window.add(new FTPTab(*settings, &manager, window.stack));
    window.show();
    save_screenshot(&window, "ftp_tab_stopped");

    const fs::path folder = root / "received";
    tab->folderInput->setText(QString::fromStdString(folder.string()));
    tab->portInput->setText(QString::number(free_port()));
    tab->check_port();
    ASSERT_TRUE(wait_until([&] { return tab->port_checked; }));
    ASSERT_TRUE(tab->port_available) << tab->portStatusLabel->text().toStdString();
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
    tab->folderInput->setText(QString::fromStdString((root / "in").string()));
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
    tab->folderInput->setText(QString::fromStdString((root / "in").string()));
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
        tab->folderInput->setText(QString::fromStdString((root / "in").string()));
        tab->portInput->setText(QString::number(c.cause == Cause::port_taken ? taken.port : free_port()));
        if (c.cause == Cause::no_folder) tab->folderInput->setText(QString());
        if (c.cause == Cause::folder_blocked)
            tab->folderInput->setText(QString::fromStdString((root / "plainfile" / "sub").string()));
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

TEST_F(TabTest, FtpsTabStartsAndStopsWithAutoStartInEveryCase) {
    FTPSServerManager manager(*settings);
    FakeMainWindow window;
    auto* tab = window.add(new FTPSTab(*settings, &manager, window.stack));
    window.show();
    save_screenshot(&window, "ftps_tab_stopped");
    tab->folderInput->setText(QString::fromStdString((root / "ftps_in").string()));
    tab->portInput->setText(QString::number(free_port()));
    tab->userInput->setText("scan");
    tab->passwordInput->setText("pw");
    tab->check_port();
    ASSERT_TRUE(wait_until([&] { return tab->port_checked; }));
    ASSERT_TRUE(tab->port_available);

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
    tab->folderInput->setText(QString::fromStdString(folder.string()));
    tab->portInput->setText(QString::number(free_port()));
    tab->userInput->setText("scan");
    tab->passwordInput->setText("pw");
    tab->check_port();
    ASSERT_TRUE(wait_until([&] { return tab->port_checked; }));
    ASSERT_TRUE(tab->port_available);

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

TEST_F(TabTest, MainWindowFoundThroughParentsAndStopsOthersBeforeTheSave) {
    FTPServerManager manager(*settings);
    FakeMainWindow window;
    auto* tab = window.add(new FTPTab(*settings, &manager, window.stack));
    EXPECT_EQ(tab->get_main_window(), static_cast<MainWindowServices*>(&window));
    tab->folderInput->setText(QString::fromStdString((root / "in").string()));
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
    alone.folderInput->setText(QString::fromStdString((root / "in").string()));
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

// ---- looks ----------------------------------------------------------------------------

// The colour at the middle of the widget's left edge region (inside any
// rounded corner).
QColor colour_inside(QWidget* w) {
    const QImage image = w->grab().toImage();
    return image.pixelColor(4, image.height() / 2);
}

TEST_F(TabTest, ImageButtonsTakeTheirImagesSize) {
    FTPTab tab(*settings, nullptr);
    struct Case {
        QPushButton* button;
        const char* image;
    };
    for (const Case& c : {Case{tab.portCheckBtn, "p_checkb.png"}, Case{tab.findBtn, "find_bot.png"},
                          Case{tab.startBtn, "start_bbot.png"}, Case{tab.stopBtn, "stop_bbot_n.png"}}) {
        SCOPED_TRACE(c.image);
        const QPixmap pixmap(QString::fromStdString(built_resource(std::string("imgs/") + c.image)));
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(c.button->size(), pixmap.size());
        EXPECT_EQ(c.button->minimumSize(), c.button->maximumSize());
        EXPECT_TRUE(c.button->text().isEmpty());
        EXPECT_TRUE(c.button->styleSheet().contains(c.image));
        EXPECT_TRUE(c.button->styleSheet().contains("no-repeat"));
    }
    EXPECT_TRUE(tab.autoStartCheckbox->styleSheet().contains("check_on.png"));
}

TEST_F(TabTest, WithoutImagesButtonsShowTextOnFlatColours) {
    const fs::path empty = root / "no_resources";
    fs::create_directories(empty);
    ServerTab::resource_resolver = [empty](const std::string& rel) { return (empty / rel).string(); };
    for (Kind kind : {Kind::ftp, Kind::ftps, Kind::sftp}) {
        SCOPED_TRACE(kind_name(kind));
        auto tab = make_tab(kind);
        tab->show();
        QCoreApplication::processEvents();
        struct Case {
            QPushButton* button;
            const char* text;
            const char* normal;
            const char* hover;
            const char* pressed;
            const char* disabled;
        };
        const Case cases[] = {
            {tab->portCheckBtn, "포트확인", "#e4392f", "#d02920", "#c01810", "#cccccc"},
            {tab->findBtn, "찾기", "#e4392f", "#d02920", "#c01810", "#cccccc"},
            {tab->startBtn, "서버 시작 ▶", "#27ae60", "#229954", "#1e8449", "#cccccc"},
            {tab->stopBtn, "서버 중지 II", "#c0392b", "#a93226", "#922b21", "#cccccc"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(c.button->text(), QString::fromUtf8(c.text));
            const QString style = c.button->styleSheet();
            for (const char* colour : {c.normal, c.hover, c.pressed}) EXPECT_TRUE(style.contains(colour)) << colour;
            EXPECT_TRUE(style.contains(QStringLiteral(":disabled { background-color: %1").arg(c.disabled)));
            EXPECT_TRUE(style.contains("border-radius: 3px"));
            EXPECT_TRUE(style.contains("padding: 6px 16px"));
        }
        // What is painted: the enabled start button green, the disabled stop
        // button grey, the check button red.
        EXPECT_EQ(colour_inside(tab->startBtn), QColor("#27ae60"));
        EXPECT_EQ(colour_inside(tab->stopBtn), QColor("#cccccc"));
        EXPECT_EQ(colour_inside(tab->portCheckBtn), QColor("#e4392f"));

        // A ticked box shows a filled red square.
        auto* box = kind == Kind::ftp ? static_cast<FTPTab*>(tab.get())->anonymousCheckbox : tab->autoStartCheckbox;
        const bool blocked = box->blockSignals(true);
        box->setChecked(true);
        box->blockSignals(blocked);
        box->setEnabled(true);
        const QImage image = box->grab().toImage();
        bool red_found = false;
        for (int x = 0; x < 16 && !red_found; ++x)
            for (int y = 0; y < image.height() && !red_found; ++y)
                red_found = image.pixelColor(x, y) == QColor("#e4392f");
        EXPECT_TRUE(red_found);
        save_screenshot(tab.get(), std::string(kind_name(kind)) + "_tab_without_images");
    }
}

int max_saturation(const QImage& image) {
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 128) most = std::max(most, c.hsvSaturation());
        }
    return most;
}

int darkest(const QImage& image) {
    int least = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) least = std::min(least, image.pixelColor(x, y).lightness());
    return least;
}

// A pressed image button shows its image 1 px down and right.
TEST_F(TabTest, PressedImageButtonsShowTheImageMovedByOnePixel) {
    FTPTab tab(*settings, nullptr);
    tab.show();
    QCoreApplication::processEvents();
    for (QPushButton* button : {tab.portCheckBtn, tab.findBtn, tab.startBtn}) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QImage up = button->grab().toImage();
        button->setDown(true);
        const QImage down = button->grab().toImage();
        button->setDown(false);
        ASSERT_EQ(up.size(), down.size());
        EXPECT_NE(up, down);
        int moved = 0;
        int other = 0;
        for (int y = 0; y + 1 < up.height(); ++y)
            for (int x = 0; x + 1 < up.width(); ++x) (down.pixel(x + 1, y + 1) == up.pixel(x, y) ? moved : other)++;
        EXPECT_EQ(other, 0) << moved;
    }
}

// Locked controls look locked: greyed image buttons, grey fields, a pale
// check box; with artwork and without.
TEST_F(TabTest, DisabledControlsHaveAVisibleLook) {
    for (bool images : {true, false}) {
        SCOPED_TRACE(images ? "images" : "no images");
        const fs::path empty = root / "no_resources";
        fs::create_directories(empty);
        if (!images) ServerTab::resource_resolver = [empty](const std::string& rel) { return (empty / rel).string(); };
        FTPTab tab(*settings, nullptr);
        FTPSTab ftps(*settings, nullptr);
        tab.show();
        ftps.show();
        QCoreApplication::processEvents();

        for (QPushButton* button : {tab.portCheckBtn, tab.findBtn}) {
            SCOPED_TRACE(button->objectName().toStdString());
            const QImage on = button->grab().toImage();
            button->setEnabled(false);
            const QImage off = button->grab().toImage();
            button->setEnabled(true);
            EXPECT_GT(max_saturation(on), 100);
            EXPECT_LT(max_saturation(off), 20);
        }
        for (QLineEdit* field : {tab.portInput, tab.folderInput, tab.userInput, ftps.userInput, ftps.passwordInput}) {
            SCOPED_TRACE(field->objectName().toStdString());
            field->setEnabled(true);
            EXPECT_EQ(colour_inside(field), QColor("white"));
            field->setEnabled(false);
            EXPECT_EQ(colour_inside(field), QColor("#f5f5f5"));
            field->setEnabled(true);
        }
        // The auto-start box is disabled while the server is stopped.
        ASSERT_FALSE(tab.autoStartCheckbox->isEnabled());
        const int locked = darkest(tab.autoStartCheckbox->grab().toImage());
        tab.autoStartCheckbox->setEnabled(true);
        const int open = darkest(tab.autoStartCheckbox->grab().toImage());
        EXPECT_LT(open, 0x50);
        EXPECT_GT(locked, 0x90);
        if (images) save_screenshot(&tab, "ftp_tab_locked_looks");
    }
}

TEST_F(TabTest, AnImageThatDoesNotLoadLeavesTheButtonAlone) {
    const fs::path broken = root / "broken";
    fs::create_directories(broken / "imgs");
    for (const char* name : {"p_checkb.png", "find_bot.png", "start_bbot.png", "stop_bbot_n.png"})
        std::ofstream(broken / "imgs" / name) << "not an image";
    ServerTab::resource_resolver = [broken](const std::string& rel) { return (broken / rel).string(); };
    FTPTab tab(*settings, nullptr);
    for (QPushButton* b : {tab.portCheckBtn, tab.findBtn, tab.startBtn, tab.stopBtn}) {
        EXPECT_TRUE(b->text().isEmpty()) << b->objectName().toStdString();
        EXPECT_TRUE(b->styleSheet().isEmpty()) << b->objectName().toStdString();
    }
}

TEST_F(TabTest, CheckboxAndFieldLooks) {
    FTPTab tab(*settings, nullptr);
    const QString box = tab.autoStartCheckbox->styleSheet();
    for (const char* part : {"color: #333333", "font-size: 12px", "spacing: 8px", "width: 12px", "width: 10px",
                             "1px solid #cccccc", "1px solid #999999"})
        EXPECT_TRUE(box.contains(part)) << part;
    EXPECT_EQ(tab.anonymousCheckbox->styleSheet(), box);
    for (QLineEdit* field : {tab.portInput, tab.folderInput}) {
        EXPECT_EQ(field->styleSheet(), ServerTab::line_edit_style());
    }
    EXPECT_TRUE(tab.userInput->styleSheet().contains("#f5f5f5"));
    FTPSTab ftps(*settings, nullptr);
    EXPECT_EQ(ftps.userInput->styleSheet(), ServerTab::line_edit_style());
    EXPECT_TRUE(ServerTab::error_input_style().contains("2px solid #e74c3c"));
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
             tab.folderInput->setText(QString::fromStdString((root / "in").string()));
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
            tab->folderInput->setText(QString::fromStdString((t.root / "in").string()));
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
        tab->folderInput->setText(QString::fromStdString((root / "in").string()));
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

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Nothing of the test run may reach the real home.
    char tmpl[] = "/tmp/orvalis-uitabs-main-XXXXXX";
    if (::mkdtemp(tmpl)) {
        ::setenv("HOME", tmpl, 1);
        ::setenv("XDG_CONFIG_HOME", (std::string(tmpl) + "/config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", tmpl, 1);
    }
    QApplication app(argc, argv);
    const QString font = QStringLiteral(ORVALIS_TEST_RESOURCES "/NotoSansKR-Medium.ttf");
    if (QFile::exists(font)) {
        const int id = QFontDatabase::addApplicationFont(font);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty()) QApplication::setFont(QFont(families.first(), 9));
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return rc;
}
