#include "ui/system_tray.h"

#include "config/settings_manager.h"
#include "platform/utf8_path.h"
#include "servers/server_manager.h"
#include "ui/main_window.h"
#include "host/registry_manager.h"
#include "host/resource_path.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSignalBlocker>
#include <QStringList>
#include <QStyle>
#include <QTimer>

#include <filesystem>
#include <mutex>

namespace orvalis {

namespace {

const char* const kAppTitle = "Orvalis Scan Utility";
// The order is the tab order: the same index selects the tab, the page and the saved
// last_active_tab, so 2 is SFTP everywhere. update_menu_items compares these names exactly,
// including case.
const char* const kServerNames[3] = {"FTP", "FTPS", "SFTP"};

const char* flag_text(bool value) { return value ? "True" : "False"; }

bool file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(platform::utf8_path(path), ec);
}

// ['FTP', 'FTPS'], the way the log has always shown the list.
std::string name_list(const QStringList& names) {
    std::string out = "[";
    for (int i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "'" + names[i].toStdString() + "'";
    }
    return out + "]";
}

// A space that a line is never broken at.
constexpr QChar kNoBreakSpace(0x00A0);

// "512 B", "34.5 KB", "1.2 MB", joined by a no-break space so that a balloon
// that wraps its text keeps "(1.2 MB)" on one line.
QString size_text(quint64 bytes) {
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024) return QString::number(bytes) + kNoBreakSpace + QLatin1Char('B');
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 1) + kNoBreakSpace + QLatin1String(units[unit]);
}

}  // namespace

// Shared by the tray and the receipt listener, which may outlive it. The listener holds the gate
// by shared_ptr and reaches the tray through the pointer here, reading it under the mutex; null
// means the tray is gone.
struct SystemTrayIcon::ReceiptGate {
    std::mutex mutex;
    SystemTrayIcon* tray = nullptr;
};

SystemTrayIcon::SystemTrayIcon(MainWindow* window)
    : QSystemTrayIcon(window), main_window(window), log_(get_logger("system_tray")) {
    setToolTip(QString::fromUtf8(kAppTitle));

    // The tray is built before the window sets its own icon, so this is the
    // application icon the entry set, if it found one.
    const QIcon window_icon = main_window->windowIcon();
    setIcon(!window_icon.isNull() ? window_icon : setup_icon());
    log_->info("Tray icon is empty: {}", flag_text(icon().isNull()));

    build_menu();
    update_menu();

    connect(this, &QSystemTrayIcon::activated, this, &SystemTrayIcon::on_tray_icon_activated);
    connect(this, &QSystemTrayIcon::messageClicked, this, &SystemTrayIcon::on_balloon_clicked);

    // The servers never wait for the GUI: they post the receipt and carry on.
    connect(this, &SystemTrayIcon::file_received, this, &SystemTrayIcon::on_file_received, Qt::QueuedConnection);
    receipt_gate_ = std::make_shared<ReceiptGate>();
    receipt_gate_->tray = this;
}

ReceiptListener SystemTrayIcon::receipt_listener() const {
    return [gate = receipt_gate_](const std::string& path, std::uint64_t size) {
        std::lock_guard lock(gate->mutex);
        if (gate->tray) emit gate->tray->file_received(QString::fromStdString(path), size);
    };
}

SystemTrayIcon::~SystemTrayIcon() {
    if (receipt_gate_) {
        // Waits for a receipt being emitted at this moment, then makes later ones do nothing. The
        // listener itself stays registered with its own share of the gate.
        std::lock_guard lock(receipt_gate_->mutex);
        receipt_gate_->tray = nullptr;
    }
}

// Takes the first candidate that loads, in list order. If none does, it draws a red circle, and if
// even that cannot be painted it falls back to the style's computer icon.
QIcon SystemTrayIcon::setup_icon() {
    static const char* const candidates[] = {"icons/ico.png", "icons/ico.ico",    "ico.png",          "32x32.ico",
                                             "16x16.ico",     "orvalis_tray.ico", "orvalis_app.ico", "imgs/ico.png"};
    for (const char* candidate : candidates) {
        const std::string path = resource_path(candidate);
        try {
            if (!file_exists(path)) {
                log_->warn("Icon file not found: {}", path);
                continue;
            }
            const QString qpath = QString::fromStdString(path);
            if (qpath.endsWith(QStringLiteral(".ico"), Qt::CaseInsensitive)) {
                const QIcon ico(qpath);
                // A QIcon made from a file name is not null even when the file cannot be read, so
                // the list of sizes shows whether it really loaded.
                if (!ico.isNull() && !ico.availableSizes().isEmpty()) {
                    log_->info("Tray icon loaded from: {}", path);
                    return ico;
                }
                continue;
            }
            const QPixmap pixmap(qpath);
            if (pixmap.isNull()) {
                log_->warn("Failed to load pixmap from: {}", path);
                continue;
            }
            log_->info("Tray icon loaded from: {}", path);
            // Fits the picture into 32 by 32 without distortion: 64x32 becomes 32x16.
            return QIcon(pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        } catch (const std::exception& e) {
            log_->warn("Error loading icon {}: {}", path, e.what());
        }
    }

    QPixmap circle(32, 32);
    if (!circle.isNull()) {
        circle.fill(Qt::transparent);
        QPainter painter(&circle);
        if (painter.isActive()) {
            painter.setBrush(Qt::red);
            painter.drawEllipse(2, 2, 28, 28);
            painter.end();
            log_->info("Using fallback red circle icon");
            return QIcon(circle);
        }
    }
    return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
}

void SystemTrayIcon::build_menu() {
    tray_menu = std::make_unique<QMenu>();
    tray_menu->setObjectName("tray_menu");
    // The entry under the pointer or the keyboard's selection takes the
    // title bar's red with white text; the menu's own colours are set too,
    // so that it looks the same on every platform's style.
    tray_menu->setStyleSheet(
        "QMenu { padding: 2px; background-color: white; border: 1px solid #d0d0d0; }"
        "QMenu::item { padding: 4px 8px 4px 8px; color: #333333; background-color: transparent; }"
        "QMenu::item:selected { background-color: #e4392f; color: white; }"
        "QMenu::separator { height: 1px; background: #cccccc; margin-left: 5px; margin-right: 5px; }");

    auto add = [this](const char* text, void (SystemTrayIcon::*handler)(), bool visible) {
        QAction* action = tray_menu->addAction(QString::fromUtf8(text));
        action->setVisible(visible);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    show_action = add("메인창열기", &SystemTrayIcon::show_main_window, true);
    tray_menu->addSeparator();
    start_ftp_action = add("FTP 서버 시작", &SystemTrayIcon::start_ftp_server, false);
    stop_ftp_action = add("FTP 서버 중지", &SystemTrayIcon::stop_ftp_server, false);
    start_ftps_action = add("FTPS 서버 시작", &SystemTrayIcon::start_ftps_server, false);
    stop_ftps_action = add("FTPS 서버 중지", &SystemTrayIcon::stop_ftps_server, false);
    start_sftp_action = add("SFTP 서버 시작", &SystemTrayIcon::start_sftp_server, false);
    stop_sftp_action = add("SFTP 서버 중지", &SystemTrayIcon::stop_sftp_server, false);
    tray_menu->addSeparator();
    activity_action = add("수신 기록 보기", &SystemTrayIcon::show_activity_window, true);
    exit_action = add("종료", &SystemTrayIcon::exit_application, true);

    connect(tray_menu.get(), &QMenu::aboutToShow, this, &SystemTrayIcon::on_menu_about_to_show);
    setContextMenu(tray_menu.get());
}

// ------------------------------------------------------ verification, menu

void SystemTrayIcon::force_verify_all_servers() {
    try {
        const MainWindow& w = *main_window;
        if (ServerManager* ftp_manager = w.server_manager(0)) {
            const auto ftp = ftp_manager->observe();
            if (ftp.claimed_running && (!ftp.has_server || !ftp.has_thread)) {
                log_->warn("FTP 서버 상태 불일치 감지 - 강제 수정");
                ftp_manager->reset();
            }
        }

        if (ServerManager* ftps_manager = w.server_manager(1)) {
            const auto ftps = ftps_manager->observe();
            log_->info("FTPS 검증: claimed_running={}, has_server={}, has_thread={}", flag_text(ftps.claimed_running),
                       flag_text(ftps.has_server), flag_text(ftps.has_thread));
            if (ftps.claimed_running && (!ftps.has_server || !ftps.has_thread)) {
                log_->warn("FTPS 서버 상태 불일치 감지 - 강제 수정");
                ftps_manager->reset();
            }
        }

        if (ServerManager* sftp_manager = w.server_manager(2)) {
            const auto sftp = sftp_manager->observe();
            log_->info("SFTP 검증: claimed_running={}, has_socket={}, has_thread={}, thread_alive={}",
                       flag_text(sftp.claimed_running), flag_text(sftp.has_server), flag_text(sftp.has_thread),
                       flag_text(sftp.thread_alive));
            const bool backed = sftp.has_server && sftp.has_thread && sftp.thread_alive;
            if (sftp.claimed_running && !backed) {
                log_->warn("SFTP 서버 상태 불일치 감지 - 강제 수정");
                sftp_manager->reset();
            }
        }

        QStringList claiming;
        for (int i = 0; i < 3; ++i)
            if (server_runs(w.server_manager(i))) claiming << kServerNames[i];
        log_->info("실행 중으로 주장하는 서버 개수: {}, 서버들: {}", claiming.size(), name_list(claiming));

        if (claiming.size() > 1) {
            log_->error("심각한 오류: {}개의 서버가 동시에 실행 중이라고 주장함. 모든 서버 강제 중지", claiming.size());
            for (int i = 0; i < 3; ++i)
                if (ServerManager* manager = w.server_manager(i)) manager->reset();
            log_->warn("모든 서버 상태를 중지됨으로 강제 설정함");
        }
        log_->info("=== 서버 상태 강제 검증 완료 ===");
    } catch (const std::exception& e) {
        log_->error("서버 상태 강제 검증 중 오류: {}", e.what());
    }
}

void SystemTrayIcon::hide_server_entries() {
    for (QAction* a : {start_ftp_action, stop_ftp_action, start_ftps_action, stop_ftps_action, start_sftp_action,
                       stop_sftp_action})
        a->setVisible(false);
}

void SystemTrayIcon::update_menu() { update_menu_items(); }

void SystemTrayIcon::update_menu_items() {
    force_verify_all_servers();
    try {
        const MainWindow& w = *main_window;
        // A run flag without the objects behind it counts as stopped.
        auto running = [this, &w](int index) {
            ServerManager* manager = w.server_manager(index);
            if (!server_runs(manager)) return false;
            const auto o = manager->observe();
            if (!o.has_server || !o.has_thread) {
                log_->warn("{} 서버 상태 불일치 - 실행 중 표시이나 서버 객체 없음", kServerNames[index]);
                manager->clear_running();
                return false;
            }
            return true;
        };
        const bool ftp = running(0);
        const bool ftps = running(1);
        const bool sftp = running(2);
        stop_ftp_action->setVisible(ftp);
        stop_ftps_action->setVisible(ftps);
        stop_sftp_action->setVisible(sftp);

        QAction* starts[3] = {start_ftp_action, start_ftps_action, start_sftp_action};
        if (ftp || ftps || sftp) {
            for (QAction* a : starts) a->setVisible(false);
            log_->info("서버 실행 중 - 모든 시작 메뉴 숨김 (하나의 서버만 실행 가능)");
        } else {
            const QString last =
                !last_running_server_type_.isEmpty() ? last_running_server_type_ : get_last_running_server();
            for (int i = 0; i < 3; ++i) starts[i]->setVisible(last == QLatin1String(kServerNames[i]));
        }

        QStringList lines{QString::fromUtf8(kAppTitle)};
        QStringList names;
        QStringList ports;
        auto note = [&](bool is_running, const char* name, std::optional<int> port) {
            if (!is_running) return;
            names << name;
            if (port && *port != 0) ports << QStringLiteral("%1:%2").arg(name).arg(*port);
        };
        note(ftp, "FTP", ftp ? w.server_manager(0)->get_port() : std::nullopt);
        note(ftps, "FTPS", ftps ? w.server_manager(1)->get_port() : std::nullopt);
        note(sftp, "SFTP", sftp ? w.server_manager(2)->get_port() : std::nullopt);
        if (!names.isEmpty()) {
            lines << QStringLiteral("실행 중: %1 서버").arg(names.join(", "));
            if (!ports.isEmpty()) lines << QStringLiteral("포트: %1").arg(ports.join(", "));
        } else {
            lines << QStringLiteral("서버 중지됨");
        }
        setToolTip(lines.join('\n'));
        tray_menu->update();
    } catch (const std::exception& e) {
        log_->error("Error updating tray menu: {}", e.what());
        hide_server_entries();
    }
}

// Prefers the last active tab if its server has last_state set, otherwise takes the first set flag
// in the order FTP, FTPS, SFTP. With FTP and SFTP set, tab 2 gives SFTP while tab 1 gives FTP.
// Returns an empty string when no flag is set or reading fails.
QString SystemTrayIcon::get_last_running_server() const {
    try {
        const SettingsManager& s = main_window->settings_manager;
        const bool flags[3] = {s.get_bool("ftp", "last_state", false), s.get_bool("ftps", "last_state", false),
                               s.get_bool("sftp", "last_state", false)};
        const SettingValue tab = s.get_setting("general", "last_active_tab", 0);
        // A value of another type, or an index outside 0 to 2, is skipped here, which also keeps
        // the array access in range.
        if (tab.is_number_integer()) {
            const long long index = tab.get<long long>();
            if (index >= 0 && index <= 2 && flags[index]) return QString::fromUtf8(kServerNames[index]);
        }
        for (int i = 0; i < 3; ++i)
            if (flags[i]) return QString::fromUtf8(kServerNames[i]);
    } catch (const std::exception& e) {
        log_->error("마지막 실행 서버 확인 중 오류: {}", e.what());
    }
    return {};
}

void SystemTrayIcon::on_menu_about_to_show() {
    force_verify_all_servers();
    update_menu_items();
}

// ------------------------------------------------------- window, activation

void SystemTrayIcon::show_main_window() {
    main_window->showNormal();
    main_window->activateWindow();
}

void SystemTrayIcon::on_tray_icon_activated(QSystemTrayIcon::ActivationReason reason) {
    // A single click does nothing; the menu opens by the desktop's own gesture.
    if (reason == QSystemTrayIcon::DoubleClick) show_main_window();
}

// ------------------------------------------------------------ start, stop

void SystemTrayIcon::start_from_menu(int index) {
    // The index must be 0 to 2, as the three start slots below pass it. The window is switched to
    // that tab before the start, so the tab in front is the one being started.
    const QString type = QString::fromUtf8(kServerNames[index]);
    const QString error_text = QStringLiteral("%1 서버 시작 중 오류가 발생했습니다.").arg(type);
    log_->info("트레이에서 {} 서버 시작 요청", type.toStdString());
    try {
        main_window->customTabBar->setCurrentIndex(index);
        main_window->contentStack->setCurrentIndex(index);
        ServerTabPage* page = main_window->tab_page(index);
        // Goes to the handler below, so a missing tab ends in the same error balloon as a failed
        // start.
        if (!page) throw std::runtime_error("탭이 없음");
        // The menu offers a start only while no server runs; the tab's own
        // start then takes the port as checked and free.
        page->set_port_state(true, true);
        log_->info("{} 포트 상태를 확인됨으로 설정", type.toStdString());
        // Passing false keeps the tab's port checks in force; they succeed because of the flags
        // set just above. The remaining checks, such as the SFTP credentials, still apply.
        const bool started = page->start_server(false);
        // Refreshes the menu a second later, whether or not the start succeeded. A single_shot
        // hook, if set, takes the place of the Qt timer.
        if (main_window->hooks().single_shot) main_window->hooks().single_shot(1000, [this] { update_menu(); });
        else QTimer::singleShot(1000, this, &SystemTrayIcon::update_menu);
        showMessage(QString::fromUtf8(kAppTitle),
                    started ? QStringLiteral("%1 서버를 시작했습니다.").arg(type) : error_text);
    } catch (const std::exception& e) {
        log_->error("Error starting {} server from tray: {}", type.toStdString(), e.what());
        showMessage(QString::fromUtf8(kAppTitle), error_text);
    }
}

void SystemTrayIcon::start_ftp_server() { start_from_menu(0); }
void SystemTrayIcon::start_ftps_server() { start_from_menu(1); }
void SystemTrayIcon::start_sftp_server() { start_from_menu(2); }

void SystemTrayIcon::stop_ftp_server() {
    MainWindow& w = *main_window;
    ServerManager* manager = w.server_manager(0);
    if (!server_runs(manager)) return;
    try {
        last_running_server_type_ = QStringLiteral("FTP");
        manager->stop_server();
        if (ServerTabPage* page = w.ftpTab) {
            page->update_server_controls();
            page->update_ui_state(true);
            QCheckBox* box = page->auto_start_checkbox();
            if (box && box->checkState() == Qt::Checked) {
                {
                    const QSignalBlocker blocker(box);
                    box->setChecked(false);
                }
                if (StartupManager* startup = page->startup_manager()) {
                    const bool removed = startup->set_autostart(false);
                    log_->info("Windows 자동실행 해제 결과: {}", flag_text(removed));
                }
                w.settings_manager.set_setting("general", "autostart", false);
                w.settings_manager.save_settings();
            }
        }
        update_menu();
        w.update_status();
        showMessage(QString::fromUtf8(kAppTitle), QStringLiteral("FTP 서버가 중지되었습니다."));
    } catch (const std::exception& e) {
        log_->error("Error stopping FTP server: {}", e.what());
        showMessage(QString::fromUtf8(kAppTitle), QStringLiteral("FTP 서버 중지 중 오류가 발생했습니다."));
    }
}

void SystemTrayIcon::stop_ftps_server() {
    MainWindow& w = *main_window;
    ServerManager* manager = w.server_manager(1);
    if (!server_runs(manager)) return;
    try {
        last_running_server_type_ = QStringLiteral("FTPS");
        // The tab stops the manager and clears the auto-start state itself.
        if (w.ftpsTab) w.ftpsTab->stop_server();
        else manager->stop_server();
        update_menu();
        w.update_status();
        showMessage(QString::fromUtf8(kAppTitle), QStringLiteral("FTPS 서버가 중지되었습니다."));
    } catch (const std::exception& e) {
        log_->error("Error stopping FTPS server: {}", e.what());
        showMessage(QString::fromUtf8(kAppTitle), QStringLiteral("FTPS 서버 중지 중 오류가 발생했습니다."));
    }
}

void SystemTrayIcon::stop_sftp_server() {
    MainWindow& w = *main_window;
    ServerManager* manager = w.server_manager(2);
    if (!server_runs(manager)) return;
    try {
        last_running_server_type_ = QStringLiteral("SFTP");
        if (w.sftpTab) w.sftpTab->stop_server();
        else manager->stop_server();
        update_menu();
        w.update_status();
        showMessage(QString::fromUtf8(kAppTitle), QStringLiteral("SFTP 서버가 중지되었습니다."));
    } catch (const std::exception& e) {
        log_->error("Error stopping SFTP server: {}", e.what());
        showMessage(QString::fromUtf8(kAppTitle), QStringLiteral("SFTP 서버 중지 중 오류가 발생했습니다."));
    }
}

void SystemTrayIcon::exit_application() {
    log_->info("System tray exit requested");
    hide();
    MainWindow& w = *main_window;
    for (int i = 0; i < 3; ++i)
        if (const ServerManager* manager = w.server_manager(i))
            log_->info("{} server running before exit: {}", kServerNames[i], flag_text(manager->is_running()));
    w.quit_application();
}

void SystemTrayIcon::show_activity_window() {
    log_->info("System tray: activity window requested");
    main_window->open_activity_window();
}

// ------------------------------------------------------------ notifications

void SystemTrayIcon::showMessage(const QString& title, const QString& message, QSystemTrayIcon::MessageIcon icon_type,
                                 int duration_ms) {
    // Gives the application an icon if it has none, from the first candidate that exists. This
    // changes the whole application and happens once, since later calls find the icon set.
    if (QApplication::windowIcon().isNull()) {
        for (const char* candidate : {"src/resources/icons/ico.png", "src/resources/32x32.ico", "icons/ico.png"}) {
            const std::string path = resource_path(candidate);
            if (file_exists(path)) {
                QApplication::setWindowIcon(QIcon(QString::fromStdString(path)));
                break;
            }
        }
    }
    if (icon().isNull()) {
        log_->warn("Tray icon is empty before a notification; setting it up again");
        setIcon(setup_icon());
    }
    // Each new balloon drops the folder of the one before, so a click on a start or stop message
    // does not open an old receive folder. show_arrival_notice sets the folder again after this
    // call.
    balloon_folder_.clear();
    emit notified(title, message);
    QSystemTrayIcon::showMessage(title, message, icon_type, duration_ms);
}

// ------------------------------------------------------------ arrivals

void SystemTrayIcon::on_file_received(const QString& path, quint64 size) {
    // Arrival notices only while a tray can show them; a tray may appear
    // after the program started.
    if (!main_window->has_system_tray()) return;
    const QFileInfo info(path);
    if (arrivals_.count == 0) {
        // A client's name: control bytes are shown escaped, as in the log.
        arrivals_.first_name = QString::fromStdString(log_safe(info.fileName().toStdString()));
        arrivals_.first_size = size;
        arrivals_.folder = info.absolutePath();
    }
    ++arrivals_.count;
    const unsigned round = ++arrivals_.round;
    auto show_if_last = [tray = QPointer<SystemTrayIcon>(this), round] {
        if (tray && tray->arrivals_.round == round) tray->show_arrival_notice();
    };
    const auto& single_shot = main_window->hooks().single_shot;
    if (single_shot) single_shot(kArrivalGatherMs, show_if_last);
    else QTimer::singleShot(kArrivalGatherMs, this, show_if_last);
}

void SystemTrayIcon::show_arrival_notice() {
    if (arrivals_.count == 0) return;
    const QString text = arrivals_.count == 1
                             ? QStringLiteral("%1 (%2)").arg(arrivals_.first_name, size_text(arrivals_.first_size))
                             : QStringLiteral("파일 %1개 수신: %2 외 %3개")
                                   .arg(QString::number(arrivals_.count), arrivals_.first_name,
                                        QString::number(arrivals_.count - 1));
    const QString folder = arrivals_.folder;
    arrivals_ = Arrivals{0, {}, 0, {}, arrivals_.round};
    // The log keeps plain spaces.
    log_->info("파일 수신 알림: {}", QString(text).replace(kNoBreakSpace, QLatin1Char(' ')).toStdString());
    showMessage(QStringLiteral("스캔 파일 수신"), text, QSystemTrayIcon::Information, 5000);
    balloon_folder_ = folder;
}

void SystemTrayIcon::on_balloon_clicked() {
    // Empty for balloons that are not about received files, so clicking those does nothing.
    if (balloon_folder_.isEmpty()) return;
    const QUrl url = QUrl::fromLocalFile(balloon_folder_);
    // A folder_opener, if set, replaces the desktop's own handler and reports success the same
    // way.
    const bool opened = folder_opener ? folder_opener(url) : QDesktopServices::openUrl(url);
    if (!opened) log_->warn("Could not open the folder {}", log_safe(balloon_folder_.toStdString()));
}

void SystemTrayIcon::set_server_status(const QString& server_type, const QString& status) {
    QStringList lines{QString::fromUtf8(kAppTitle)};
    // Any status other than "starting" or "running" leaves the title alone in the tooltip. The
    // text lasts until the next menu refresh, which writes its own.
    if (status == QLatin1String("starting")) lines << QStringLiteral("%1 서버 실행 준비 중...").arg(server_type);
    else if (status == QLatin1String("running")) lines << QStringLiteral("%1 서버 실행 중").arg(server_type);
    const QString tooltip = lines.join('\n');
    setToolTip(tooltip);
    // Works on a copy, since replace changes the string in place; the log gets one line with " | "
    // between the parts.
    log_->info("트레이 상태 업데이트: {}", QString(tooltip).replace('\n', " | ").toStdString());
}

void SystemTrayIcon::set_preparing_status(const QString& server_type) { set_server_status(server_type, "starting"); }

}  // namespace orvalis
