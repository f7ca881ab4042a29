/*
 * Builds the frameless main window with its three server tabs and coordinates the servers behind
 * them. While a server runs, the tab bar is held on that server's tab. Status changes go through
 * update_status, which refreshes the title bar, tray, pages and activity window when the current
 * tab's status differs from the last one seen. Closing hides the window if a tray is there;
 * otherwise quit_application stops the servers and ends the event loop. Hooks, where set, replace
 * the timers, waits and system queries.
 */
#include "ui/main_window.h"

#include "config/settings_manager.h"
#include "ftp/ftps_server.h"
#include "platform/utf8_path.h"
#include "servers/server_manager.h"
#include "ui/activity_feed.h"
#include "ui/activity_window.h"
#include "ui/address_change_notice.h"
#include "ui/system_tray.h"
#include "ui/tray_host_watch.h"
#include "ui/window_resources.h"
#include "ui/window_look.h"
#include "host/network_utils.h"
#include "host/resource_path.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <thread>

namespace orvalis {

namespace {

const char* flag_text(bool value) { return value ? "True" : "False"; }

// The type words of the servers in tab order, with their display names.
struct ServerKind {
    // Compared with the except_server argument of stop_all_servers, so a caller spares a server by
    // passing exactly this word.
    const char* word;
    const char* display;
};
// The position is the tab index: pages_, server_manager() and the stored "last_active_tab" use the
// same order, so a change here must be made there too.
constexpr ServerKind kServers[3] = {{"ftp", "FTP"}, {"ftps", "FTPS"}, {"sftp", "SFTP"}};

}  // namespace

// -------------------------------------------------------------- main window

MainWindow::MainWindow(SettingsManager& settings, ServerManager* ftp, FTPSServerManager* ftps, ServerManager* sftp,
                       MainWindowHooks hooks, QWidget* parent)
    : QMainWindow(parent),
      settings_manager(settings),
      ftp_server_manager(ftp),
      ftps_server_manager(ftps),
      sftp_server_manager(sftp),
      hooks_(std::move(hooks)),
      log_(get_logger("main_window")) {
    // Without a native frame the system offers no title bar to drag; drag_press and drag_move do
    // the moving. The translucent background lets the desktop show through outside the container's
    // rounded corners.
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kMainWindowWidth, kMainWindowHeight);
    setWindowTitle(QString::fromUtf8(kMainWindowTitle));
    dragPos = QPoint(0, 0);

    // Remembered so that on_tray_availability_changed can tell a real change from a repeated
    // report. Closing and a second start ask again instead of using this value.
    tray_present_ = has_system_tray();
    if (!tray_present_)
        log_->warn("시스템 트레이를 사용할 수 없음 - 창을 닫으면 프로그램이 종료되고, 자동실행 시 창을 최소화합니다");

    build_ui();
    label_window_controls(*titleBar, *customTabBar);
    // Needs the tab bar and page stack from build_ui. A tab change here already reaches
    // update_status, before the tray icon is made, so the tray_ test there matters.
    restore_last_tab();

    tray_ = new SystemTrayIcon(this);
    tray_->show();
    new TrayHostWatch([this] { on_tray_availability_changed(); }, this);
    build_address_notice();

    set_window_icon();

    log_->info("Main window initialized with new UI");
    // With QTimer the check runs from the event loop, after the constructor has returned, so a
    // restored server finds the pages and the tray icon in place.
    single_shot(500, [this] { check_auto_restore_servers(); });
}

MainWindow::~MainWindow() {
    // The pages go before the child widgets; no tab change may reach them.
    if (customTabBar) disconnect(customTabBar, nullptr, this, nullptr);
}

void MainWindow::single_shot(int ms, std::function<void()> fn) {
    // The window is the timer's context object: a call still pending when the window is destroyed
    // is dropped and does not run with a dangling pointer.
    if (hooks_.single_shot) hooks_.single_shot(ms, std::move(fn));
    else QTimer::singleShot(ms, this, std::move(fn));
}

// Without a hook this blocks the calling thread, so no window events are handled during the waits
// in stop_all_servers and quit_application.
void MainWindow::sleep(std::chrono::milliseconds duration) {
    if (hooks_.sleep) hooks_.sleep(duration);
    else std::this_thread::sleep_for(duration);
}

bool MainWindow::has_system_tray() const {
    return hooks_.tray_available ? hooks_.tray_available() : QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::on_tray_availability_changed() {
    const bool present = has_system_tray();
    // Once quit_application has begun, a tray that comes or goes must not show the icon or the
    // window again.
    if (present == tray_present_ || quitting_) return;
    tray_present_ = present;
    if (present) {
        log_->info("시스템 트레이가 나타남 - 창을 닫으면 트레이로 숨깁니다");
        if (tray_) tray_->show();
        return;
    }
    log_->warn("시스템 트레이가 사라짐 - 창을 닫으면 프로그램이 종료됩니다");
    if (tray_) tray_->hide();
    // A hidden window would stay out of reach with the tray gone.
    if (!isVisible()) {
        bring_to_front();
        log_->info("숨겨진 창을 다시 표시함");
    }
}

// Returns true if the window was brought to the front. With a tray it stays as it is, even when
// hidden, since the tray icon can still be used to reach it.
bool MainWindow::on_second_start() {
    if (has_system_tray()) {
        log_->info("다시 실행됨 - 시스템 트레이에 있으므로 창은 그대로 둠");
        return false;
    }
    bring_to_front();
    log_->info("다시 실행됨 - 시스템 트레이가 없어 창을 앞으로 가져옴");
    return true;
}

void MainWindow::bring_to_front() {
    // Shows a hidden window and also restores a minimized one, the state
    // check_auto_restore_servers leaves when there is no tray.
    showNormal();
    raise();
    activateWindow();
}

ServerTabPage* MainWindow::tab_page(int index) const {
    // Null for an index outside 0 to 2, and also for a tab that build_pages could not make.
    return index >= 0 && index < 3 ? pages_[index].get() : nullptr;
}

void MainWindow::build_ui() {
    // Every style sheet below names the widgets it is for: a rule without a
    // selector would also reach the dialogs and menus opened over the window
    // (the folder dialog, the fields' context menus) and paint them black.
    QVBoxLayout* container_layout = build_frame();
    QVBoxLayout* content_layout = build_content(container_layout);
    // Creates contentStack and customTabBar, which build_pages fills, so it has to come first.
    build_tab_area(content_layout);
    build_pages();
    build_footer(content_layout);
}

// The central widget, the rounded container and the title bar at its top;
// gives the container's layout.
QVBoxLayout* MainWindow::build_frame() {
    auto* central = new QWidget(this);
    central->setObjectName("centralWidget");
    central->setStyleSheet("QWidget#centralWidget { background: transparent; }");
    setCentralWidget(central);
    auto* central_layout = new QVBoxLayout(central);
    central_layout->setContentsMargins(0, 0, 0, 0);
    central_layout->setSpacing(0);

    auto* container = new QFrame(central);
    container->setObjectName("MainContainer");
    container->setFixedSize(kMainWindowWidth, kMainWindowHeight);
    const QString well = existing_resource("imgs/wellbg.png");
    // Without the picture the container is plain white, with the same rounded corners.
    if (!well.isEmpty())
        container->setStyleSheet(QStringLiteral("QFrame#MainContainer { border-image: %1 0 0 0 0 stretch stretch;"
                                                " border-radius: 10px; }")
                                     .arg(css_url(well)));
    else
        container->setStyleSheet("QFrame#MainContainer { background-color: white; border-radius: 10px; }");
    central_layout->addWidget(container);

    auto* container_layout = new QVBoxLayout(container);
    container_layout->setContentsMargins(0, 0, 0, 0);
    container_layout->setSpacing(0);

    titleBar = new CustomTitleBar(this);
    titleBar->setParent(container);
    container_layout->addWidget(titleBar);
    return container_layout;
}

// The grey area under the title bar, for the tabs and the footer; gives its
// layout.
QVBoxLayout* MainWindow::build_content(QVBoxLayout* container_layout) {
    auto* content = new QWidget(container_layout->parentWidget());
    content->setObjectName("ContentArea");
    content->setAttribute(Qt::WA_StyledBackground);
    // The height must hold everything added later: margins of 8 and 11, the tab container's 312
    // and the footer's 14 make 345, which leaves 3 pixels. A taller footer or tab container needs
    // a larger value here.
    content->setFixedSize(kMainWindowWidth, 348);
    content->setStyleSheet(
        "QWidget#ContentArea { background-color: #f5f5f5; border-bottom-left-radius: 10px;"
        " border-bottom-right-radius: 10px; }");
    container_layout->addWidget(content);

    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(10, 8, 10, 11);
    content_layout->setSpacing(0);
    return content_layout;
}

// The page area with its page stack and, over its top edge, the tab bar.
void MainWindow::build_tab_area(QVBoxLayout* content_layout) {
    auto* tab_container = new QWidget(content_layout->parentWidget());
    tab_container->setObjectName("TabContainer");
    tab_container->setFixedSize(510, 312);
    tab_container->setStyleSheet("QWidget#TabContainer { background: transparent; }");
    content_layout->addWidget(tab_container);

    // The page area first, then the tab strip on top of it: the strip (y 4
    // to 29) covers the first pixel row of the page area's border.
    auto* area = new QWidget(tab_container);
    area->setObjectName("contentAreaWidget");
    area->setAttribute(Qt::WA_StyledBackground);
    // Top 28 plus height 284 gives 312, the full height of the tab container; change these
    // together.
    area->setGeometry(0, 28, 510, 284);
    const QString sbg = existing_resource("imgs/sbg.png");
    QString area_style = "QWidget#contentAreaWidget { background-color: white; ";
    if (!sbg.isEmpty())
        area_style +=
            QStringLiteral("background-image: %1; background-position: center; background-repeat: no-repeat; ")
                .arg(css_url(sbg));
    area_style += "border: 2px solid #d2d2d2; border-radius: 8px; margin-bottom: 8px; padding-top: 15px; }";
    area->setStyleSheet(area_style);
    auto* area_layout = new QVBoxLayout(area);
    area_layout->setContentsMargins(10, 5, 10, 10);

    contentStack = new QStackedWidget(area);
    contentStack->setObjectName("contentStack");
    area_layout->addWidget(contentStack);

    auto* strip = new QWidget(tab_container);
    strip->setObjectName("tabBarStrip");
    strip->setGeometry(0, 4, 510, 25);
    auto* strip_layout = new QHBoxLayout(strip);
    strip_layout->setContentsMargins(0, 0, 0, 0);
    customTabBar = new CustomTabBar(strip);
    strip_layout->addWidget(customTabBar);
    strip_layout->addStretch();
    // Keeps the strip above the page area even if the two are ever created in another order.
    strip->raise();
}

// The three pages, in tab order, and their tabs.
void MainWindow::build_pages() {
    for (int i = 0; i < 3; ++i) {
        if (hooks_.make_tab) pages_[i] = hooks_.make_tab(i, *this);
        QWidget* page = pages_[i] ? pages_[i]->widget() : nullptr;
        // An empty page stands in for a tab that could not be made, so that the stack index still
        // equals the tab index. Its entry in pages_ becomes null, which is why the code below
        // tests page pointers before using them.
        if (!page) {
            log_->error("{} 탭을 만들 수 없음", kServers[i].display);
            pages_[i].reset();
            page = new QWidget;
        }
        contentStack->addWidget(page);
    }
    // These plain pointers own nothing; pages_ keeps the tabs alive. Each is null where no tab was
    // made.
    ftpTab = pages_[0].get();
    ftpsTab = pages_[1].get();
    sftpTab = pages_[2].get();

    for (const auto& kind : kServers) customTabBar->addTab(QString::fromUtf8(kind.display));
    // Connected only after the tabs are added: QTabBar makes its first tab current and emits
    // currentChanged, and on_tab_changed could then store 0 as "last_active_tab" before
    // restore_last_tab has read the user's value.
    connect(customTabBar, &QTabBar::currentChanged, this, &MainWindow::on_tab_changed);
}

// The logo and the version label.
void MainWindow::build_footer(QVBoxLayout* content_layout) {
    auto* footer = new QWidget(content_layout->parentWidget());
    footer->setObjectName("footer");
    footer->setFixedHeight(14);
    footer->setStyleSheet("QWidget#footer { background: transparent; }");
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(3, 0, 0, 0);
    auto* logo = new QLabel(footer);
    logo->setObjectName("logoLabel");
    logo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const QString logo_path = existing_resource("imgs/logo.png");
    if (!logo_path.isEmpty()) {
        // The rendering for the screen's pixel density, drawn at its logical size.
        const QPixmap pixmap(QString::fromStdString(resource_variant(logo_path.toStdString(), devicePixelRatioF())));
        if (!pixmap.isNull()) logo->setPixmap(pixmap);
    }
    footer_layout->addWidget(logo);
    footer_layout->addStretch();
    auto* version = new QLabel(QStringLiteral("Ver.1.02"), footer);
    version->setObjectName("versionLabel");
    version->setStyleSheet("QLabel#versionLabel { color: #777777; font-size: 10px; background: transparent; }");
    version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    footer_layout->addWidget(version);
    content_layout->addWidget(footer);
}

void MainWindow::restore_last_tab() {
    int index = 0;
    const SettingValue stored = settings_manager.get_setting("general", "last_active_tab", 0);
    // Anything but an integer from 0 to 2 falls back to the first tab: a stored 5 or a stored text
    // both give 0.
    if (stored.is_number_integer()) {
        const long long value = stored.get<long long>();
        if (value >= 0 && value <= 2) index = static_cast<int>(value);
    }
    customTabBar->setCurrentIndex(index);
    // The signal of the tab bar switches the stack only if the index changes. Set directly, bar
    // and stack agree in either case.
    contentStack->setCurrentIndex(index);
    log_->info("Restored last active tab: {}", index);
}

// The icon is optional: a missing or unreadable picture leaves the window as it is, without a log
// line.
void MainWindow::set_window_icon() {
    try {
        const QString path = existing_resource("icons/ico.png");
        if (path.isEmpty()) return;
        const QPixmap pixmap(path);
        if (pixmap.isNull()) return;
        // Windows also takes an application user model id here; the Linux
        // counterpart, the desktop file name, is set by the entry.
        setWindowIcon(QIcon(pixmap));
    } catch (const std::exception& e) {
        log_->error("Error setting window icon: {}", e.what());
    }
}

// ---------------------------------------------------------------- the tabs

void MainWindow::on_tab_changed(int index) {
    // The bar has already moved when this runs, so refusing a change means moving it back.
    // Example: FTPS runs (1) and the user picks SFTP (2); the bar returns to 1, and the early
    // return leaves the page stack and "last_active_tab" untouched.
    if (is_any_server_running()) {
        const int running = get_running_server_tab_index();
        if (running != -1 && running != index) {
            // Without the blocker, moving the bar back would emit currentChanged and enter this
            // method again.
            const QSignalBlocker blocker(customTabBar);
            customTabBar->setCurrentIndex(running);
            log_->info("서버 실행 중 다른 서버 탭으로의 변경 시도 차단");
            explain_pinned_tab(*customTabBar, index, QString::fromUtf8(kServers[running].display));
            return;
        }
        // Reached when the chosen tab is the running server's own. The option is written and saved
        // only if it was off, so further changes cause no repeated save.
        if (!settings_manager.get_bool("general", "autostart", false)) {
            settings_manager.set_setting("general", "autostart", true);
            settings_manager.save_settings();
            log_->info("서버 실행 중 - 자동실행 옵션 활성화됨");
        }
    }
    contentStack->setCurrentIndex(index);
    update_status();
    if (index >= 0 && index < 3) settings_manager.set_setting("general", "last_active_tab", index);
}

bool MainWindow::is_any_server_running() const { return get_running_server_tab_index() != -1; }

ServerManager* MainWindow::server_manager(int index) const {
    switch (index) {
        case 0: return ftp_server_manager;
        case 1: return ftps_server_manager;
        case 2: return sftp_server_manager;
        default: return nullptr;
    }
}

int MainWindow::get_running_server_tab_index() const {
    // The lowest index wins if several servers run: with FTPS and SFTP both running the result is
    // 1. Managers may be null here, so server_runs has to accept null.
    for (int i = 0; i < 3; ++i)
        if (server_runs(server_manager(i))) return i;
    return -1;
}

ServerStatus MainWindow::get_current_server_status() const {
    auto flag_of = [](bool present, bool running) {
        if (!present) return ServerRunFlag::no_manager;
        return running ? ServerRunFlag::running : ServerRunFlag::stopped;
    };
    const int index = customTabBar ? customTabBar->currentIndex() : -1;
    // With no valid tab selected, a stopped FTP server is reported, so callers always get a usable
    // name.
    if (index < 0 || index > 2) return {"FTP", ServerRunFlag::stopped};
    const ServerManager* manager = server_manager(index);
    return {kServers[index].display, flag_of(manager != nullptr, server_runs(manager))};
}

void MainWindow::update_status() {
    // Comes before the status is read and runs at every call, also when the comparison below finds
    // nothing to refresh.
    follow_running_server();
    const ServerStatus status = get_current_server_status();
    // The status holds the server's name as well as its flag, so going from a stopped FTP tab to a
    // stopped SFTP tab still counts as a difference and refreshes everything.
    if (_last_server_status && *_last_server_status == status) return;
    _last_server_status = status;
    if (titleBar) titleBar->updateServerStatus();
    if (tray_) tray_->update_menu();
    for (ServerTabPage* page : {ftpTab, ftpsTab, sftpTab})
        if (page) page->update_server_controls();
    if (activity_window_) activity_window_->refresh_printer_settings();
}

void MainWindow::on_server_status_changed() {
    // Forgetting the last status makes the comparison in update_status fail, which forces a full
    // refresh even if name and flag are the same as before.
    _last_server_status.reset();
    update_status();
    single_shot(100, [this] {
        if (titleBar) titleBar->updateServerStatus();
    });
}

TrayServices* MainWindow::tray_icon() { return tray_; }

// Stops the running servers one after another in tab order. except_server is "ftp", "ftps" or
// "sftp"; an empty string spares none. Servers that are not running are passed over, and their
// pages are not refreshed here.
void MainWindow::stop_all_servers(const std::string& except_server) {
    log_->info("========== 모든 서버 중지 시작 (제외: {}) ==========",
               except_server.empty() ? std::string("없음") : except_server);
    QStringList stopped;
    for (int i = 0; i < 3; ++i) {
        const ServerKind& kind = kServers[i];
        if (except_server == kind.word) continue;

        ServerManager* manager = server_manager(i);
        if (!server_runs(manager)) continue;

        log_->info("Stopping {} server...", kind.display);
        if (manager->stop_server()) {
            stopped << QString::fromUtf8(kind.display);
            // A successful stop_server is followed by up to 10 checks, 100 ms apart, so a server
            // gets about a second to finish. After that the method goes on in any case.
            for (int poll = 0; poll < 10; ++poll) {
                if (!manager->is_running()) {
                    log_->info("{} 서버 완전 종료 확인", kind.display);
                    break;
                }
                sleep(std::chrono::milliseconds(100));
            }
        }
        // Also done when stop_server returned false, so the page's controls are refreshed after
        // every attempt.
        if (ServerTabPage* page = pages_[i].get()) {
            page->update_server_controls();
            page->update_ui_state(true);
        }
    }
    if (!stopped.isEmpty()) {
        // One further pause for all stopped servers together; skipped when none was stopped.
        sleep(std::chrono::milliseconds(500));
        log_->info("중지된 서버: {}", stopped.join(", ").toStdString());
    }
    log_->info("========== 모든 서버 중지 완료 ==========");
}

bool MainWindow::start_server_autorun(int tab_index) {
    log_->info("자동실행 모드: 탭 {} 서버 시작 (포트 확인 건너뛰기)", tab_index);
    // Safe to ask before the range check, since tab_page returns null for a bad index; the check
    // only separates the two log messages.
    ServerTabPage* page = tab_page(tab_index);
    if (tab_index < 0 || tab_index > 2) {
        log_->error("잘못된 탭 인덱스: {}", tab_index);
        return false;
    }
    if (!page) {
        log_->error("자동실행 서버 시작 실패 (탭 {}): {}", tab_index, "탭이 없음");
        return false;
    }
    // The call can come from a timer, and an exception must not travel through Qt's event loop, so
    // a throwing start is logged and counts as failed.
    try {
        return page->start_server(true);
    } catch (const std::exception& e) {
        log_->error("자동실행 서버 시작 실패 (탭 {}): {}", tab_index, e.what());
        return false;
    }
}

void MainWindow::check_auto_restore_servers() {
    // On an ordinary start, without the "--startup" argument, the window is left alone and no
    // server is started.
    const bool startup = hooks_.startup_mode ? hooks_.startup_mode()
                                             : QCoreApplication::arguments().contains(QStringLiteral("--startup"));
    if (!startup) return;

    log_->info("윈도우 재시작 자동실행 모드");
    if (has_system_tray()) {
        hide();
        log_->info("창을 시스템 트레이로 숨김");
    } else {
        // Hidden without a tray, nothing could bring the window back.
        showMinimized();
        log_->info("시스템 트레이가 없어 창을 최소화함");
    }

    const bool ftp = settings_manager.get_bool("ftp", "last_state", false);
    const bool ftps = settings_manager.get_bool("ftps", "last_state", false);
    const bool sftp = settings_manager.get_bool("sftp", "last_state", false);
    const SettingValue tab_value = settings_manager.get_setting("general", "last_active_tab", 0);
    // A value that is no integer becomes -1 and matches no tab, so no server is restored, although
    // restore_last_tab shows the first tab for the same value.
    const long long tab = tab_value.is_number_integer() ? tab_value.get<long long>() : -1;
    log_->info("이전 서버 상태: FTP={}, FTPS={}, SFTP={}, 마지막탭={}", flag_text(ftp), flag_text(ftps), flag_text(sftp),
               tab_value.is_string() ? tab_value.get<std::string>() : tab_value.dump());

    // At most one server is restored: the one whose tab was last active, and only if its own
    // "last_state" is true. With tab 1 stored, FTP true and FTPS false, nothing starts.
    if (tab == 0 && ftp) {
        log_->info("FTP 서버 복원");
        start_server_autorun(0);
    } else if (tab == 1 && ftps) {
        log_->info("FTPS 서버 복원");
        start_server_autorun(1);
    } else if (tab == 2 && sftp) {
        log_->info("SFTP 서버 복원");
        start_server_autorun(2);
    } else {
        log_->info("복원할 서버 없음");
    }
}

// ---------------------------------------------------------- window events

void MainWindow::closeEvent(QCloseEvent* event) {
    // Qt's own closing is refused in both cases; the window is only hidden, and whether the
    // program ends is decided below.
    event->ignore();
    hide();
    // Without a tray nothing could bring a hidden window back or offer
    // "종료": closing ends the program the way that entry does. Asked now,
    // not at start: a panel often starts after the program at log-on.
    if (!has_system_tray()) {
        log_->info("시스템 트레이가 없어 창을 닫으면 프로그램을 종료합니다");
        quit_application();
        return;
    }
    // With a tray, closing never ends the program; the servers keep running.
    if (tray_)
        tray_->showMessage(QString::fromUtf8(kMainWindowTitle),
                           QStringLiteral("프로그램이 시스템 트레이로 최소화되었습니다."));
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Asked at every show: a compositing manager may have started or ended.
    shape_window_corners(*this, 10, hooks_.desktop_composites ? hooks_.desktop_composites() : desktop_composites_now());
    // Runs after every show event, so a window coming back from the tray picks up an address that
    // changed in the meantime.
    single_shot(500, [this] { refresh_ip_addresses(); });
}

void MainWindow::refresh_ip_addresses() {
    try {
        // Queried once, so the three tabs show the same address. Pages that are missing or have no
        // address label are skipped, and a failed query leaves the old text.
        const std::string address = hooks_.local_ip ? hooks_.local_ip(false) : get_local_ip(false);
        log_->info("윈도우 표시시 IP 주소 새로고침: {}", address);
        const QString text = QString::fromStdString(address);
        for (ServerTabPage* page : {ftpTab, ftpsTab, sftpTab})
            if (QLabel* label = page ? page->server_ip_label() : nullptr) label->setText(text);
    } catch (const std::exception& e) {
        log_->error("IP 주소 새로고침 중 오류: {}", e.what());
    }
}

void MainWindow::drag_press(QMouseEvent* event) {
    // dragPos is the cursor's offset from the window's corner. Pressing at (300, 200) with the
    // window at (100, 150) stores (200, 50); moving the cursor to (320, 210) then puts the window
    // at (120, 160).
    if (event->button() == Qt::LeftButton) dragPos = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void MainWindow::drag_move(QMouseEvent* event) {
    // Move events carry their state in buttons(), not button(). The equality means the window
    // moves only while the left button alone is held.
    if (event->buttons() == Qt::LeftButton) move(event->globalPosition().toPoint() - dragPos);
    event->accept();
}

void MainWindow::mousePressEvent(QMouseEvent* event) { drag_press(event); }

void MainWindow::mouseMoveEvent(QMouseEvent* event) { drag_move(event); }

// -------------------------------------------------------------------- quit

void MainWindow::quit_application() {
    log_->info("========== 애플리케이션 종료 시작 ==========");
    // Set before anything else, so that a tray report arriving during the shutdown is ignored by
    // on_tray_availability_changed.
    quitting_ = true;
    stop_all_servers({});
    if (tray_) tray_->hide();
    // The two waits add 0.7 seconds. With three servers using their full second each and the 0.5
    // second pause, the waits come to about 4.2 seconds, not counting the time inside stop_server.
    sleep(std::chrono::milliseconds(200));
    sleep(std::chrono::milliseconds(500));
    log_->info("========== 애플리케이션 종료 완료 ==========");
    if (hooks_.quit_event_loop) hooks_.quit_event_loop();
    else QCoreApplication::quit();
    // A last resort if the event loop still runs two seconds later. std::_Exit ends the process at
    // once, without destructors or atexit handlers, so anything that must be kept has to be
    // written before this point.
    single_shot(2000, [this] {
        log_->warn("Force exit triggered - application didn't terminate normally");
        if (hooks_.force_exit) hooks_.force_exit();
        else std::_Exit(0);
    });
}

}  // namespace orvalis
