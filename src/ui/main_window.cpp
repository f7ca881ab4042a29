#include "ui/main_window.h"

#include "config/settings_manager.h"
#include "ftp/ftps_server.h"
#include "platform/utf8_path.h"
#include "servers/server_manager.h"
#include "ui/system_tray.h"
#include "ui/tray_host_watch.h"
#include "ui/window_look.h"
#include "host/network_utils.h"
#include "host/resource_path.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPixmap>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace orvalis {

namespace {

constexpr int kWindowWidth = 530;
constexpr int kWindowHeight = 398;
const char* const kAppTitle = "Orvalis Scan Utility";

// The resource's absolute path when the file is there, else empty.
QString existing_resource(const char* relative) {
    const std::string path = resource_path(relative);
    std::error_code ec;
    if (!std::filesystem::exists(platform::utf8_path(path), ec)) return {};
    return QString::fromStdString(path);
}

// Paths inside style sheets take forward slashes.
QString css_url(const QString& path) { return QStringLiteral("url(\"%1\")").arg(QString(path).replace('\\', '/')); }

const char* flag_text(bool value) { return value ? "True" : "False"; }

// The type words of the servers in tab order, with their display names.
struct ServerKind {
    const char* word;
    const char* display;
};
constexpr ServerKind kServers[3] = {{"ftp", "FTP"}, {"ftps", "FTPS"}, {"sftp", "SFTP"}};

const char* const kTitleButtonStyle =
    "QPushButton { background-color: transparent; border: none; border-radius: 9px; color: white;"
    " font-weight: bold; }"
    "QPushButton:hover { background-color: rgba(255, 255, 255, 0.2); }"
    "QPushButton:pressed { background-color: rgba(255, 255, 255, 0.3); }"
    "QPushButton:disabled { background-color: rgba(0, 0, 0, 0.2); color: rgba(255, 255, 255, 0.5); }";

// The title bar's two texts; a selector keeps the rule on the labels alone.
const char* const kTitleTextStyle = "QLabel { color: white; font-size: 15px; font-weight: bold; background: transparent; }";

const char* const kImageTabStyle =
    "QTabBar { background: transparent; border: none; }"
    "QTabBar::tab { background-color: #e8e8e8; color: #666666; font-weight: normal; font-size: 12px;"
    " border: 1px solid #d0d0d0; border-bottom: none; border-top-left-radius: 6px;"
    " border-top-right-radius: 6px; padding: 3px 16px 0px 16px; margin-right: 2px;"
    " min-width: 50px; max-width: 80px; height: 18px; }"
    "QTabBar::tab:hover { background-color: #f0f0f0; }"
    "QTabBar::tab:selected { background-color: white; color: #333333; font-weight: bold;"
    " border: 2px solid #d2d2d2; border-bottom: 2px solid white; padding: 2px 15px 0px 15px;"
    " margin-bottom: -2px; }";

const char* const kPlainTabStyle =
    "QTabBar { background: transparent; border: none; }"
    "QTabBar::tab { background-color: #d0d0d0; color: #666666; font-weight: normal; font-size: 12px;"
    " border: none; padding: 6px 20px 6px 20px; margin-right: 2px; min-width: 60px; max-width: 90px; }"
    "QTabBar::tab:selected { background-color: white; color: #333333; font-weight: bold; }";

QPushButton* make_title_button(QWidget* parent, const char* icon_resource, const QString& fallback_text) {
    auto* button = new QPushButton(parent);
    button->setFixedSize(18, 18);
    button->setStyleSheet(kTitleButtonStyle);
    const QString icon_path = existing_resource(icon_resource);
    const QIcon icon = icon_path.isEmpty() ? QIcon() : QIcon(icon_path);
    if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
        button->setIcon(icon);
        button->setIconSize(QSize(16, 16));
    } else {
        button->setText(fallback_text);
    }
    return button;
}

}  // namespace

// ---------------------------------------------------------------- title bar

CustomTitleBar::CustomTitleBar(MainWindow* parent) : QFrame(parent), parentWindow(parent) {
    setObjectName("TitleBar");
    setFixedSize(kWindowWidth, 50);
    setStyleSheet(
        "QFrame#TitleBar { background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 #3d2828,"
        " stop: 1 #e4392f); border-top-left-radius: 10px; border-top-right-radius: 10px; }");

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 10, 0);
    layout->setSpacing(5);

    titleLabel = new QLabel(QString::fromUtf8(kAppTitle), this);
    titleLabel->setObjectName("titleLabel");
    titleLabel->setStyleSheet(kTitleTextStyle);
    layout->addWidget(titleLabel);
    layout->addSpacing(50);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName("statusLabel");
    statusLabel->setStyleSheet(kTitleTextStyle);
    statusLabel->hide();
    layout->addWidget(statusLabel);
    layout->addStretch();

    minButton = make_title_button(this, "icons/bar.png", QString::fromUtf8("─"));
    minButton->setObjectName("minButton");
    closeButton = make_title_button(this, "icons/xdot.png", QString::fromUtf8("✕"));
    closeButton->setObjectName("closeButton");
    layout->addWidget(minButton);
    layout->addWidget(closeButton);

    connect(minButton, &QPushButton::clicked, this, &CustomTitleBar::onMinimize);
    connect(closeButton, &QPushButton::clicked, this, &CustomTitleBar::onClose);
}

void CustomTitleBar::updateServerStatus() {
    const ServerStatus status = parentWindow->get_current_server_status();
    switch (status.flag) {
        case ServerRunFlag::no_manager:
            statusLabel->hide();
            return;
        case ServerRunFlag::running:
            statusLabel->setText(QStringLiteral("%1 서버 실행중").arg(status.display));
            if (!server_ever_started) {
                server_ever_started = true;
                statusLabel->show();
            }
            break;
        case ServerRunFlag::stopped:
            if (server_ever_started) {
                statusLabel->setText(QStringLiteral("%1 서버 중지됨").arg(status.display));
                statusLabel->show();
            } else {
                statusLabel->hide();
            }
            break;
    }
    statusLabel->update();
}

void CustomTitleBar::onMinimize() { parentWindow->showMinimized(); }

void CustomTitleBar::onClose() { parentWindow->close(); }

void CustomTitleBar::mousePressEvent(QMouseEvent* event) { parentWindow->drag_press(event); }

void CustomTitleBar::mouseMoveEvent(QMouseEvent* event) { parentWindow->drag_move(event); }

// ------------------------------------------------------------------ tab bar

CustomTabBar::CustomTabBar(QWidget* parent) : QTabBar(parent) {
    setObjectName("customTabBar");
    setDrawBase(false);
    setExpanding(false);
    setFixedHeight(25);
    // Three short tabs always fit: no scroll arrows, no elided texts.
    setUsesScrollButtons(false);
    setElideMode(Qt::ElideNone);
    // The two images only select the look; the tabs are drawn by the style sheet.
    image_style_ =
        !existing_resource("imgs/tab_bg.png").isEmpty() && !existing_resource("imgs/tab_bg_off.png").isEmpty();
    setStyleSheet(image_style_ ? kImageTabStyle : kPlainTabStyle);
}

// A tab bar that is not yet visible recomputes its tabs without telling its
// layout, which then keeps the width of the unstyled tabs; report the new
// size whenever the style sheet's font or look arrives and when shown.
void CustomTabBar::changeEvent(QEvent* event) {
    QTabBar::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
}

void CustomTabBar::showEvent(QShowEvent* event) {
    QTabBar::showEvent(event);
    updateGeometry();
}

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
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kWindowWidth, kWindowHeight);
    setWindowTitle(QString::fromUtf8(kAppTitle));
    dragPos = QPoint(0, 0);

    tray_present_ = has_system_tray();
    if (!tray_present_)
        log_->warn("시스템 트레이를 사용할 수 없음 - 창을 닫으면 프로그램이 종료되고, 자동실행 시 창을 최소화합니다");

    build_ui();
    label_window_controls(*titleBar, *customTabBar);
    restore_last_tab();

    tray_ = new SystemTrayIcon(this);
    tray_->show();
    new TrayHostWatch([this] { on_tray_availability_changed(); }, this);

    set_window_icon();

    log_->info("Main window initialized with new UI");
    single_shot(500, [this] { check_auto_restore_servers(); });
}

MainWindow::~MainWindow() {
    // The pages go before the child widgets; no tab change may reach them.
    if (customTabBar) disconnect(customTabBar, nullptr, this, nullptr);
}

void MainWindow::single_shot(int ms, std::function<void()> fn) {
    if (hooks_.single_shot) hooks_.single_shot(ms, std::move(fn));
    else QTimer::singleShot(ms, this, std::move(fn));
}

void MainWindow::sleep(std::chrono::milliseconds duration) {
    if (hooks_.sleep) hooks_.sleep(duration);
    else std::this_thread::sleep_for(duration);
}

bool MainWindow::has_system_tray() const {
    return hooks_.tray_available ? hooks_.tray_available() : QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::on_tray_availability_changed() {
    const bool present = has_system_tray();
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
    showNormal();
    raise();
    activateWindow();
}

ServerTabPage* MainWindow::tab_page(int index) const {
    return index >= 0 && index < 3 ? pages_[index].get() : nullptr;
}

void MainWindow::build_ui() {
    // Every style sheet below names the widgets it is for: a rule without a
    // selector would also reach the dialogs and menus opened over the window
    // (the folder dialog, the fields' context menus) and paint them black.
    auto* central = new QWidget(this);
    central->setObjectName("centralWidget");
    central->setStyleSheet("QWidget#centralWidget { background: transparent; }");
    setCentralWidget(central);
    auto* central_layout = new QVBoxLayout(central);
    central_layout->setContentsMargins(0, 0, 0, 0);
    central_layout->setSpacing(0);

    auto* container = new QFrame(central);
    container->setObjectName("MainContainer");
    container->setFixedSize(kWindowWidth, kWindowHeight);
    const QString well = existing_resource("imgs/wellbg.png");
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

    auto* content = new QWidget(container);
    content->setObjectName("ContentArea");
    content->setAttribute(Qt::WA_StyledBackground);
    content->setFixedSize(kWindowWidth, 348);
    content->setStyleSheet(
        "QWidget#ContentArea { background-color: #f5f5f5; border-bottom-left-radius: 10px;"
        " border-bottom-right-radius: 10px; }");
    container_layout->addWidget(content);

    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(10, 8, 10, 11);
    content_layout->setSpacing(0);

    auto* tab_container = new QWidget(content);
    tab_container->setObjectName("TabContainer");
    tab_container->setFixedSize(510, 312);
    tab_container->setStyleSheet("QWidget#TabContainer { background: transparent; }");
    content_layout->addWidget(tab_container);

    // The page area first, then the tab strip on top of it: the strip (y 4
    // to 29) covers the first pixel row of the page area's border.
    auto* area = new QWidget(tab_container);
    area->setObjectName("contentAreaWidget");
    area->setAttribute(Qt::WA_StyledBackground);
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
    strip->raise();

    // The three pages, in tab order.
    for (int i = 0; i < 3; ++i) {
        if (hooks_.make_tab) pages_[i] = hooks_.make_tab(i, *this);
        QWidget* page = pages_[i] ? pages_[i]->widget() : nullptr;
        if (!page) {
            log_->error("{} 탭을 만들 수 없음", kServers[i].display);
            pages_[i].reset();
            page = new QWidget;
        }
        contentStack->addWidget(page);
    }
    ftpTab = pages_[0].get();
    ftpsTab = pages_[1].get();
    sftpTab = pages_[2].get();

    for (const auto& kind : kServers) customTabBar->addTab(QString::fromUtf8(kind.display));
    connect(customTabBar, &QTabBar::currentChanged, this, &MainWindow::on_tab_changed);

    auto* footer = new QWidget(content);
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
    if (stored.is_number_integer()) {
        const long long value = stored.get<long long>();
        if (value >= 0 && value <= 2) index = static_cast<int>(value);
    }
    customTabBar->setCurrentIndex(index);
    contentStack->setCurrentIndex(index);
    log_->info("Restored last active tab: {}", index);
}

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
    if (is_any_server_running()) {
        const int running = get_running_server_tab_index();
        if (running != -1 && running != index) {
            const QSignalBlocker blocker(customTabBar);
            customTabBar->setCurrentIndex(running);
            log_->info("서버 실행 중 다른 서버 탭으로의 변경 시도 차단");
            explain_pinned_tab(*customTabBar, index, QString::fromUtf8(kServers[running].display));
            return;
        }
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
    if (index < 0 || index > 2) return {"FTP", ServerRunFlag::stopped};
    const ServerManager* manager = server_manager(index);
    return {kServers[index].display, flag_of(manager != nullptr, server_runs(manager))};
}

void MainWindow::update_status() {
    const ServerStatus status = get_current_server_status();
    if (_last_server_status && *_last_server_status == status) return;
    _last_server_status = status;
    if (titleBar) titleBar->updateServerStatus();
    if (tray_) tray_->update_menu();
    for (ServerTabPage* page : {ftpTab, ftpsTab, sftpTab})
        if (page) page->update_server_controls();
}

void MainWindow::on_server_status_changed() {
    _last_server_status.reset();
    update_status();
    single_shot(100, [this] {
        if (titleBar) titleBar->updateServerStatus();
    });
}

TrayServices* MainWindow::tray_icon() { return tray_; }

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
            for (int poll = 0; poll < 10; ++poll) {
                if (!manager->is_running()) {
                    log_->info("{} 서버 완전 종료 확인", kind.display);
                    break;
                }
                sleep(std::chrono::milliseconds(100));
            }
        }
        if (ServerTabPage* page = pages_[i].get()) {
            page->update_server_controls();
            page->update_ui_state(true);
        }
    }
    if (!stopped.isEmpty()) {
        sleep(std::chrono::milliseconds(500));
        log_->info("중지된 서버: {}", stopped.join(", ").toStdString());
    }
    log_->info("========== 모든 서버 중지 완료 ==========");
}

bool MainWindow::start_server_autorun(int tab_index) {
    log_->info("자동실행 모드: 탭 {} 서버 시작 (포트 확인 건너뛰기)", tab_index);
    ServerTabPage* page = tab_page(tab_index);
    if (tab_index < 0 || tab_index > 2) {
        log_->error("잘못된 탭 인덱스: {}", tab_index);
        return false;
    }
    if (!page) {
        log_->error("자동실행 서버 시작 실패 (탭 {}): {}", tab_index, "탭이 없음");
        return false;
    }
    try {
        return page->start_server(true);
    } catch (const std::exception& e) {
        log_->error("자동실행 서버 시작 실패 (탭 {}): {}", tab_index, e.what());
        return false;
    }
}

void MainWindow::check_auto_restore_servers() {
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
    const long long tab = tab_value.is_number_integer() ? tab_value.get<long long>() : -1;
    log_->info("이전 서버 상태: FTP={}, FTPS={}, SFTP={}, 마지막탭={}", flag_text(ftp), flag_text(ftps), flag_text(sftp),
               tab_value.is_string() ? tab_value.get<std::string>() : tab_value.dump());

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
        tray_->showMessage(QString::fromUtf8(kAppTitle),
                           QStringLiteral("프로그램이 시스템 트레이로 최소화되었습니다."));
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Asked at every show: a compositing manager may have started or ended.
    shape_window_corners(*this, 10, hooks_.desktop_composites ? hooks_.desktop_composites() : desktop_composites_now());
    single_shot(500, [this] { refresh_ip_addresses(); });
}

void MainWindow::refresh_ip_addresses() {
    try {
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
    if (event->button() == Qt::LeftButton) dragPos = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void MainWindow::drag_move(QMouseEvent* event) {
    if (event->buttons() == Qt::LeftButton) move(event->globalPosition().toPoint() - dragPos);
    event->accept();
}

void MainWindow::mousePressEvent(QMouseEvent* event) { drag_press(event); }

void MainWindow::mouseMoveEvent(QMouseEvent* event) { drag_move(event); }

// -------------------------------------------------------------------- quit

void MainWindow::quit_application() {
    log_->info("========== 애플리케이션 종료 시작 ==========");
    quitting_ = true;
    stop_all_servers({});
    if (tray_) tray_->hide();
    sleep(std::chrono::milliseconds(200));
    sleep(std::chrono::milliseconds(500));
    log_->info("========== 애플리케이션 종료 완료 ==========");
    if (hooks_.quit_event_loop) hooks_.quit_event_loop();
    else QCoreApplication::quit();
    single_shot(2000, [this] {
        log_->warn("Force exit triggered - application didn't terminate normally");
        if (hooks_.force_exit) hooks_.force_exit();
        else std::_Exit(0);
    });
}

}  // namespace orvalis
