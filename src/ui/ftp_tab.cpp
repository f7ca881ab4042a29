#include "ftp_tab.h"

#include "servers/server_manager.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include <exception>

namespace orvalis {

FTPTab::FTPTab(SettingsManager& settings_manager_, ServerManager* manager, QWidget* parent)
    : ServerTab(settings_manager_,
                ServerTabProfile{.section = "ftp",
                                 .display = "FTP",
                                 .logger_name = "ftp_tab",
                                 .square = "🟦",
                                 .default_port = 21,
                                 .connect_status_update = true,
                                 .save_marks_enabled = false,
                                 .panel_height = 0},
                parent),
      ftp_server_manager(manager) {
    initialize();
}

bool FTPTab::manager_present() const { return ftp_server_manager != nullptr; }
bool FTPTab::manager_running_flag() const {
    return ftp_server_manager && ftp_server_manager->observe().claimed_running;
}
bool FTPTab::manager_is_running() const { return ftp_server_manager && ftp_server_manager->is_running(); }

void FTPTab::add_options(QVBoxLayout* panel) {
    anonymousCheckbox = new QCheckBox(QStringLiteral("Anonymous"));
    anonymousCheckbox->setObjectName(QStringLiteral("anonymousCheckbox"));
    setup_checkbox_style(anonymousCheckbox);
    panel->addWidget(anonymousCheckbox);
    // Cancels the panel's spacing: the credentials row follows the switch
    // directly.
    panel->addSpacing(-10);
    connect(anonymousCheckbox, &QCheckBox::stateChanged, this, &FTPTab::on_anonymous_changed);
}

void FTPTab::load_extra_settings() {
    anonymousCheckbox->setChecked(settings_manager.get_bool("ftp", "allow_anonymous", false));
}

void FTPTab::save_extra_settings() {
    settings_manager.set_setting("ftp", "allow_anonymous", anonymousCheckbox->isChecked());
}

void FTPTab::on_anonymous_changed(int state) {
    const bool on = state == Qt::Checked;
    userInput->setEnabled(!on);
    passwordInput->setEnabled(!on);
    if (!on) userInput->setFocus();
}

bool FTPTab::start_server(bool skip_port_check) {
    if (!skip_port_check) {
        if (!port_checked) {
            show_status(QStringLiteral("확인필요"), QStringLiteral("#e74c3c"));
            return false;
        }
        if (!port_available) return false;
    }

    // Credentials: both blank means anonymous mode; one blank is refused.
    if (!anonymous_on()) {
        const bool no_user = userInput->text().trimmed().isEmpty();
        const bool no_password = passwordInput->text().trimmed().isEmpty();
        if (no_user && no_password) {
            log_->info("사용자명과 비밀번호가 빈칸입니다. Anonymous 모드로 자동 전환합니다.");
            anonymousCheckbox->setChecked(true);
            userInput->setEnabled(false);
            passwordInput->setEnabled(false);
        } else if (no_user || no_password) {
            log_->warn("FTP 서버 시작 실패: 사용자명과 비밀번호를 모두 입력하거나 둘 다 비워주세요.");
            show_error_look(no_user ? userInput : passwordInput);
            return false;
        }
    }

    if (auto* window = get_main_window())
        window->stop_all_servers("ftp");
    else
        log_->warn("⚠️  메인 윈도우를 찾을 수 없습니다. 다른 서버를 중지하지 못할 수 있습니다.");

    save_settings();
    settings_manager.set_setting("ftp", "enabled", true);

    if (!ftp_server_manager) {
        log_->error("🟦 ❌ FTP server manager not available");
        show_start_failure();
        return false;
    }
    const bool started = ftp_server_manager->start_server();
    log_->info("🟦 FTP server manager start result: {}", started);
    if (!started) {
        log_->error("🟦 ❌ FTP server failed to start");
        show_start_failure();
        return false;
    }

    update_server_controls();
    update_ui_state(false);

    if (!settings_manager.get_bool("ftp", "last_state", false))
        log_->error("❌ FTP 서버가 시작되었지만 last_state가 True로 저장되지 않음!");

    point_tray_at_this_server({100, 500}, "시작");

    notify_main_window();

    // Auto-start follows a start only when the box was clear: a box the user
    // cleared while a server ran stays as the user left it.
    if (!autoStartCheckbox->isChecked()) {
        set_checkbox_silently(true);
        if (!startup_manager->registry.is_autostart_enabled()) {
            if (startup_manager->set_autostart(true))
                log_->info("🟦 Windows 자동시작 등록 완료");
            else
                log_->error("🟦 ❌ Windows 자동시작 등록 실패");
        } else {
            log_->info("🟦 Windows 자동시작이 이미 등록되어 있습니다");
        }
        settings_manager.set_setting("general", "autostart", true);
        if (!settings_manager.save_settings()) log_->error("🟦 자동시작 설정 저장 실패");
    }

    log_->info("🟦 FTP 서버 시작 완료 (포트 {})", portInput->text().toStdString());
    return true;
}

void FTPTab::stop_server() {
    log_->info("🟦 FTP 서버 중지 요청");
    if (!ftp_server_manager || !ftp_server_manager->is_running()) return;

    ftp_server_manager->stop_server();

    update_server_controls();
    update_ui_state(true);

    point_tray_at_this_server({100, 500}, "중지");

    notify_main_window();

    if (autoStartCheckbox->isChecked()) {
        set_checkbox_silently(false);
        if (startup_manager->set_autostart(false))
            log_->info("🟦 Windows 자동시작 해제 완료");
        else
            log_->error("🟦 ❌ Windows 자동시작 해제 실패");
        settings_manager.set_setting("general", "autostart", false);
        if (!settings_manager.save_settings()) log_->error("🟦 자동시작 설정 저장 실패");
    }
    log_->info("🟦 FTP 서버 중지 완료");
}

}  // namespace orvalis
