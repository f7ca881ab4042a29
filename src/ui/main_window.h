#pragma once

// The program's only window: a frameless 530 x 398 frame with its own title
// bar, an image tab bar over the three server pages and a footer. It is the
// hub between the tabs and the tray: it keeps one server running at a time on
// the user-interface side, shows the current tab's run state in the title
// bar, pushes state changes to the tray menu and the tab controls, restores
// the last server in startup mode, hides itself when closed and runs the quit
// sequence. Everything here runs on the GUI thread. Logs as "main_window".

#include "activity/event_journal.h"
#include "host/address_watcher.h"
#include "ui/printer_settings.h"
#include "ui/server_tab_page.h"
#include "ui/tab_bar.h"
#include "ui/title_bar.h"
#include "ui/ui_services.h"
#include "log/logger.h"

#include <QMainWindow>
#include <QPoint>
#include <QStackedWidget>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QVBoxLayout;

namespace orvalis {

class ActivityFeed;
class ActivityWindow;
class AddressChangeNotice;
class SettingsManager;
class FTPSServerManager;
class ServerManager;
class SystemTrayIcon;
class MainWindow;

// The window's fixed size and its title, which the title bar shows too.
inline constexpr int kMainWindowWidth = 530;
inline constexpr int kMainWindowHeight = 398;
inline constexpr const char* kMainWindowTitle = "Orvalis Scan Utility";

// Run state of the current tab's server as the title bar shows it.
enum class ServerRunFlag { stopped, running, no_manager };

struct ServerStatus {
    QString display;  // "FTP", "FTPS", "SFTP"
    ServerRunFlag flag = ServerRunFlag::stopped;
    bool operator==(const ServerStatus&) const = default;
};

// Everything the window does that waits on the clock, on the desktop or on
// the process, so that tests can run it without wall time. An empty member
// means the real thing.
struct MainWindowHooks {
    // Builds the page for tab index 0 (FTP), 1 (FTPS) or 2 (SFTP).
    std::function<std::unique_ptr<ServerTabPage>(int tab_index, MainWindow& window)> make_tab;
    // Runs `fn` once after `ms` milliseconds on the GUI thread (QTimer).
    std::function<void(int ms, std::function<void()> fn)> single_shot;
    // Blocks the GUI thread (the waits of the stop and quit sequences).
    std::function<void(std::chrono::milliseconds)> sleep;
    // Whether the process runs in startup mode ("--startup" among the arguments).
    std::function<bool()> startup_mode;
    // Whether the desktop offers a system tray at this moment (asked each
    // time it matters: a tray may come or go while the program runs).
    std::function<bool()> tray_available;
    // The LAN address (get_local_ip).
    std::function<std::string(bool use_cache)> local_ip;
    // Asks the event loop to end.
    std::function<void()> quit_event_loop;
    // Ends the process at once with exit code 0 (the quit watchdog).
    std::function<void()> force_exit;
    // Whether the desktop composes windows (platform/compositing.h).
    std::function<bool()> desktop_composites;
    // How the address watch of a running server reads the LAN address and
    // hears of changes; unless given, the system's notifications with
    // local_ip (when set) or get_local_ip as the source.
    std::optional<AddressWatcher::Options> address_watch;
};

// `hooks` with `make_tab` set to the program's real tabs when it is empty.
MainWindowHooks real_tab_hooks(MainWindowHooks hooks);

class MainWindow : public QMainWindow, public MainWindowServices {
    Q_OBJECT

public:
    // The window with the real server tabs. The managers may be null.
    MainWindow(SettingsManager& settings_manager, ServerManager* ftp_server_manager,
               FTPSServerManager* ftps_server_manager, ServerManager* sftp_server_manager, QWidget* parent = nullptr);
    // Same, with the hooks given; `hooks.make_tab` must be set.
    MainWindow(SettingsManager& settings_manager, ServerManager* ftp_server_manager,
               FTPSServerManager* ftps_server_manager, ServerManager* sftp_server_manager, MainWindowHooks hooks,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // MainWindowServices
    void stop_all_servers(const std::string& except_server) override;
    void on_server_status_changed() override;
    TrayServices* tray_icon() override;

    void update_status();
    void quit_application();
    ServerStatus get_current_server_status() const;
    bool is_any_server_running() const;
    int get_running_server_tab_index() const;
    bool start_server_autorun(int tab_index);
    void check_auto_restore_servers();
    void refresh_ip_addresses();
    void on_tab_changed(int index);

    SystemTrayIcon* system_tray() const { return tray_; }
    // Whether the desktop has a system tray now; without one the window
    // minimises where it would otherwise hide, and closing it ends the
    // program, so that it never lies hidden out of reach.
    bool has_system_tray() const;
    // A tray may have come or gone: the tray icon follows, and a hidden
    // window comes back when the tray is gone. Called by the tray watch.
    void on_tray_availability_changed();
    // The user started the program again while this one runs. Without a
    // tray nothing else brings the window back, so it comes to the front in
    // its normal state (true); with one it stays as it is (false), and the
    // second start's notice points to the tray.
    bool on_second_start();
    const std::optional<ServerStatus>& last_server_status() const { return _last_server_status; }
    const MainWindowHooks& hooks() const { return hooks_; }

    // The page of tab index 0, 1 or 2, or null.
    ServerTabPage* tab_page(int index) const;
    // The manager of tab index 0, 1 or 2, or null when there is none.
    ServerManager* server_manager(int index) const;

    // The activity window "수신 기록" (main_window_activity.cpp): opened, or
    // brought to the front, by the title bar's "기록" and the tray's "수신
    // 기록 보기"; made at the first call, null until then.
    void open_activity_window();
    ActivityWindow* activity_window() const { return activity_window_.get(); }
    // The events of this run that the activity window shows.
    activity::EventJournal& activity_journal() { return *activity_journal_; }
    // The same journal as the servers' event sink: shared, because a
    // server's sessions may still report after the window has gone.
    std::shared_ptr<activity::EventJournal> activity_events() const { return activity_journal_; }
    // What the printer settings panel shows: the running server's values,
    // or the current tab's when none runs; nothing when that tab has no
    // manager.
    std::optional<PrinterSettings> printer_settings() const;
    // Tells of a changed PC address while a server runs.
    AddressChangeNotice* address_notice() const { return address_notice_.get(); }

    SettingsManager& settings_manager;
    ServerManager* ftp_server_manager;
    // The FTPS tab also reads its manager's certificate paths.
    FTPSServerManager* ftps_server_manager;
    ServerManager* sftp_server_manager;

    QPoint dragPos;
    CustomTitleBar* titleBar = nullptr;
    CustomTabBar* customTabBar = nullptr;
    QStackedWidget* contentStack = nullptr;
    ServerTabPage* ftpTab = nullptr;
    ServerTabPage* ftpsTab = nullptr;
    ServerTabPage* sftpTab = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    friend class CustomTitleBar;

    // The widget tree: the frame with the title bar, the content area, the
    // tab area with the page stack and the tab bar, the pages, the footer.
    void build_ui();
    QVBoxLayout* build_frame();
    QVBoxLayout* build_content(QVBoxLayout* container_layout);
    void build_tab_area(QVBoxLayout* content_layout);
    void build_pages();
    void build_footer(QVBoxLayout* content_layout);
    void restore_last_tab();
    void set_window_icon();
    void single_shot(int ms, std::function<void()> fn);
    void sleep(std::chrono::milliseconds duration);
    // The shared press and move handling of the window and its title bar.
    void drag_press(QMouseEvent* event);
    void drag_move(QMouseEvent* event);
    void bring_to_front();
    // The address notice, made with the window.
    void build_address_notice();
    // The address watch runs while a server runs, from its tab's address;
    // called with every status push.
    void follow_running_server();

    MainWindowHooks hooks_;
    Logger log_;
    // The tray's presence as last seen, to act once per change.
    bool tray_present_ = true;
    // Set by the quit sequence: a tray that comes now gets no icon.
    bool quitting_ = false;
    std::unique_ptr<ServerTabPage> pages_[3];
    SystemTrayIcon* tray_ = nullptr;
    std::optional<ServerStatus> _last_server_status;

    // Destroyed in reverse order: the notice (and its watch) and the window
    // before the feed, the feed before the journal.
    const std::shared_ptr<activity::EventJournal> activity_journal_ = std::make_shared<activity::EventJournal>();
    std::unique_ptr<ActivityFeed> activity_feed_;
    std::unique_ptr<ActivityWindow> activity_window_;
    std::unique_ptr<AddressChangeNotice> address_notice_;
    // The tab whose server the address watch follows; -1 while none runs.
    int watched_tab_ = -1;
};

}  // namespace orvalis
