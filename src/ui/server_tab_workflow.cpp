// The server tab's start and stop workflow: the gates a start passes, the
// other servers stopped, the settings written, the manager's start or stop,
// and what follows it on the screen, in the tray, in the main window and in
// the auto-start registration. The steps in which the three servers differ
// are the tab classes' own (server_tab.h); a refused start shows why on the
// tab.

#include "server_tab.h"

#include "tab_common.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvalis {

// ---- start -------------------------------------------------------------------

bool ServerTab::start_server(bool skip_port_check) {
    if (!skip_port_check && !port_gate_passed()) return false;
    if (!credentials_gate_passed()) return false;
    if (!ready_to_start()) {
        show_start_failure();
        return false;
    }
    // One server at a time.
    stop_other_servers();
    before_settings_saved();
    save_settings();
    // In memory only: the manager's successful start saves the file.
    settings_manager.set_setting(profile.section, "enabled", true);
    if (!start_manager()) {
        // What the steps before did stays done.
        show_start_failure();
        return false;
    }
    after_start();
    return true;
}

bool ServerTab::port_gate_passed() {
    if (!port_checked) {
        show_status(QStringLiteral("확인필요"), kRed);
        note_port_refusal();
        return false;
    }
    // The label keeps the text of the last check.
    if (!port_available) {
        note_port_refusal();
        return false;
    }
    return true;
}

bool ServerTab::credentials_gate_passed() {
    const bool no_user = userInput->text().trimmed().isEmpty();
    const bool no_password = passwordInput->text().trimmed().isEmpty();
    if (!no_user && !no_password) return true;
    log_->warn("{} 서버 시작 실패: 사용자명과 비밀번호는 필수입니다.", profile.display);
    show_error_look(no_user ? userInput : passwordInput);
    return false;
}

void ServerTab::stop_other_servers() {
    // Returns when the others are down and their tabs reset.
    if (auto* window = get_main_window())
        window->stop_all_servers(profile.section);
    else
        log_->warn("{}", profile.no_main_window_warning);
}

bool ServerTab::report_start_result(bool started, const char* failure) {
    log_->info("{} {} server manager start result: {}", profile.square, profile.display, started);
    if (!started) log_->error("{}", failure);
    return started;
}

void ServerTab::after_start() {
    update_server_controls();
    update_ui_state(false);
    check_last_state_saved();
    point_tray_at_this_server({100, 500}, "시작");
    notify_main_window();
    set_autostart_after_start();
    log_started();
}

void ServerTab::check_last_state_saved() {
    if (!settings_manager.get_bool(profile.section, "last_state", false))
        log_->error("❌ {} 서버가 시작되었지만 last_state가 True로 저장되지 않음!", profile.display);
}

void ServerTab::log_started() {
    log_->info("{} {} 서버 시작 완료 (포트 {})", profile.square, profile.display, portInput->text().toStdString());
}

void ServerTab::show_start_failure(const QString& reason) {
    QString why = reason;
    if (why.isEmpty()) {
        why = start_failure_reason();
        // The folder that refused the start is marked as a refused
        // credential is.
        if (manager_present() && !folder_problem().isEmpty()) show_error_look(folderInput);
    }
    show_status(QStringLiteral("시작실패"), kRed, why);
    portStatusLabel->show();
    log_->info("{} {} 시작실패 표시: {}", profile.square, profile.display, why.toStdString());
}

QString ServerTab::folder_problem() const {
    const QString folder = folderInput->text();
    if (folder.trimmed().isEmpty()) return QStringLiteral("저장 폴더가 지정되지 않았습니다.");
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::path(folder.toStdU16String()), ec))
        return QStringLiteral("저장 폴더를 만들 수 없습니다: %1").arg(folder);
    return {};
}

QString ServerTab::start_failure_reason() const {
    if (!manager_present()) return QStringLiteral("서버를 사용할 수 없습니다.");
    if (const QString folder = folder_problem(); !folder.isEmpty()) return folder;
    const int port = port_for_settings();
    switch (probe_port(port)) {
        case PortProbe::in_use:
            return QStringLiteral("포트 %1을(를) 다른 프로그램이 사용 중입니다.").arg(port);
        case PortProbe::needs_privileges:
            return QStringLiteral("포트 %1을(를) 열 권한이 없습니다. 1024 미만의 포트는 권한이 필요합니다.").arg(port);
        case PortProbe::free:
            break;
    }
    const QString own = manager_failure_reason();
    if (!own.isEmpty()) return own;
    return QStringLiteral("서버를 시작하지 못했습니다. 자세한 내용은 로그를 확인하세요.");
}

// ---- stop --------------------------------------------------------------------

void ServerTab::stop_server() {
    log_->info("{} {} 서버 중지 요청", profile.square, profile.display);
    if (!manager_present() || !manager_is_running()) return;
    stop_running_server();
}

void ServerTab::stop_running_server() {
    // Its result is not examined: the controls follow the run state.
    stop_manager();
    // The inputs unlocked and the port check cleared: the next start from
    // the button needs a new check.
    update_server_controls();
    update_ui_state(true);
    update_tray_after_stop();
    clear_autostart_after_stop();
    log_->info("{} {} 서버 중지 완료", profile.square, profile.display);
}

void ServerTab::update_tray_after_stop() {
    point_tray_at_this_server({100, 500}, "중지");
    notify_main_window();
}

// ---- auto-start ------------------------------------------------------------

bool ServerTab::auto_start_mode() const {
    for (const QString& arg : QCoreApplication::arguments()) {
        if (arg == QStringLiteral("--startup") || arg.contains(QStringLiteral("startup"), Qt::CaseInsensitive))
            return true;
    }
    for (const char* section : {"ftp", "ftps", "sftp"})
        if (settings_manager.get_bool(section, "last_state", false)) return true;
    return false;
}

void ServerTab::on_auto_start_changed(int state) {
    const bool requested = state == Qt::Checked;

    if (requested && !auto_start_mode() && !is_server_running()) {
        set_checkbox_silently(false);
        log_->warn("{} {} 서버를 먼저 시작한 후 자동시작을 설정할 수 있습니다.", profile.square, profile.display);
        return;
    }

    if (startup_manager->set_autostart(requested)) {
        log_->info("{} Windows 자동시작 {}", profile.square, requested ? "등록 완료" : "해제 완료");
    } else {
        set_checkbox_silently(!requested);
        log_->error("{} ❌ Windows 자동시작 설정 실패", profile.square);
        log_->error("{} Windows 자동 시작 설정을 변경할 수 없습니다. 관리자 권한으로 실행해보세요.", profile.square);
    }

    save_autostart_setting(requested);
}

void ServerTab::set_autostart_after_start() {
    const bool every_case = profile.autostart_in_every_case;
    // A box the user cleared while a server ran stays as the user left it.
    if (!every_case && autoStartCheckbox->isChecked()) return;
    set_checkbox_silently(true);
    if (every_case) autoStartCheckbox->setEnabled(true);
    if (!every_case && startup_manager->registry.is_autostart_enabled())
        log_->info("{} Windows 자동시작이 이미 등록되어 있습니다", profile.square);
    else if (startup_manager->set_autostart(true))
        log_->info("{} Windows 자동시작 등록 완료", profile.square);
    else
        log_->error("{} ❌ Windows 자동시작 등록 실패", profile.square);
    save_autostart_setting(true);
}

void ServerTab::clear_autostart_after_stop() {
    const bool every_case = profile.autostart_in_every_case;
    if (!every_case && !autoStartCheckbox->isChecked()) return;
    set_checkbox_silently(false);
    if (every_case) autoStartCheckbox->setEnabled(false);
    if (startup_manager->set_autostart(false))
        log_->info("{} Windows 자동시작 해제 완료", profile.square);
    else
        log_->error("{} ❌ Windows 자동시작 해제 실패", profile.square);
    save_autostart_setting(false);
}

void ServerTab::save_autostart_setting(bool enabled) {
    settings_manager.set_setting("general", "autostart", enabled);
    if (!settings_manager.save_settings()) log_->error("{} 자동시작 설정 저장 실패", profile.square);
}

// ---- main window and tray --------------------------------------------------

void ServerTab::point_tray_at_this_server(std::initializer_list<int> delays_ms, const char* action,
                                          const QString& status) {
    try {
        if (auto* window = get_main_window()) {
            if (auto* tray = window->tray_icon()) {
                tray->set_last_running_server_type(QString::fromStdString(profile.display));
                if (!status.isEmpty()) tray->set_server_status(QString::fromStdString(profile.display), status);
                schedule_tray_updates(delays_ms);
            }
        }
    } catch (const std::exception& e) {
        log_->error("{} 서버 {} 시 시스템 트레이 업데이트 오류: {}", profile.display, action, e.what());
    }
}

void ServerTab::schedule_tray_updates(std::initializer_list<int> delays_ms) {
    if (auto* window = get_main_window())
        if (auto* tray = window->tray_icon()) tray->update_menu();
    for (int delay : delays_ms) {
        QTimer::singleShot(delay, this, [this] {
            try {
                if (auto* window = get_main_window())
                    if (auto* tray = window->tray_icon()) tray->update_menu();
            } catch (const std::exception& e) {
                log_->error("{} 트레이 메뉴 업데이트 오류: {}", profile.square, e.what());
            }
        });
    }
}

void ServerTab::notify_main_window() {
    try {
        if (auto* window = get_main_window()) window->on_server_status_changed();
    } catch (const std::exception& e) {
        log_->error("{} 메인 윈도우 상태 업데이트 오류: {}", profile.square, e.what());
    }
}

}  // namespace orvalis
