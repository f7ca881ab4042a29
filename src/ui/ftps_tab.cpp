#include "ftps_tab.h"

#include "ftp/certificate_manager.h"
#include "ftp/ftps_server.h"
#include "platform/utf8_path.h"

#include <QCheckBox>
#include <QLineEdit>

#include <exception>

namespace orvalis {

FTPSTab::FTPSTab(SettingsManager& settings_manager_, FTPSServerManager* manager, QWidget* parent)
    : ServerTab(settings_manager_,
                ServerTabProfile{.section = "ftps",
                                 .display = "FTPS",
                                 .logger_name = "ftps_tab",
                                 .square = "🟩",
                                 .default_port = 21,
                                 .connect_status_update = false,
                                 .save_marks_enabled = true,
                                 .panel_height = 160},
                parent),
      ftps_server_manager(manager) {
    initialize();
}

bool FTPSTab::manager_present() const { return ftps_server_manager != nullptr; }
bool FTPSTab::manager_running_flag() const { return ftps_server_manager && ftps_server_manager->running.load(); }
bool FTPSTab::manager_is_running() const { return ftps_server_manager && ftps_server_manager->is_running(); }

QString FTPSTab::manager_failure_reason() const {
    if (ftps_server_manager &&
        !CertificateManager::validate_certificate_files(ftps_server_manager->cert_file, ftps_server_manager->key_file))
        return QStringLiteral("보안 인증서를 만들 수 없습니다: %1")
            .arg(QString::fromStdString(platform::utf8_text(ftps_server_manager->cert_dir)));
    return {};
}

bool FTPSTab::start_server(bool skip_port_check) {
    if (!skip_port_check) {
        if (!port_checked) {
            show_status(QStringLiteral("확인필요"), QStringLiteral("#e74c3c"));
            return false;
        }
        if (!port_available) return false;
    }

    if (!require_credentials("FTPS 서버 시작 실패: 사용자명과 비밀번호는 필수입니다.")) return false;

    auto* window = get_main_window();
    if (window)
        window->stop_all_servers("ftps");
    else
        log_->warn("⚠️  메인 윈도우를 찾을 수 없습니다. 다른 서버를 중지하지 못할 수 있습니다.");

    // The tray shows a server being prepared until its next refresh.
    try {
        if (window)
            if (auto* tray = window->tray_icon()) tray->set_server_status(QStringLiteral("FTPS"), QStringLiteral("starting"));
    } catch (const std::exception& e) {
        log_->error("FTPS 서버 준비 상태 표시 오류: {}", e.what());
    }

    save_settings();
    settings_manager.set_setting("ftps", "enabled", true);

    if (!ftps_server_manager) {
        log_->error("FTPS server manager not available");
        show_start_failure();
        return false;
    }
    const bool started = ftps_server_manager->start_server(false);
    log_->info("🟩 FTPS server manager start result: {}", started);
    if (!started) {
        log_->error("FTPS server failed to start");
        show_start_failure();
        return false;
    }

    update_server_controls();
    update_ui_state(false);

    if (!settings_manager.get_bool("ftps", "last_state", false))
        log_->error("❌ FTPS 서버가 시작되었지만 last_state가 True로 저장되지 않음!");

    try {
        if (auto* w = get_main_window()) {
            if (auto* tray = w->tray_icon()) {
                tray->set_last_running_server_type(QStringLiteral("FTPS"));
                tray->set_server_status(QStringLiteral("FTPS"), QStringLiteral("running"));
                schedule_tray_updates({100, 500});
            }
        }
    } catch (const std::exception& e) {
        log_->error("FTPS 서버 시작 시 시스템 트레이 업데이트 오류: {}", e.what());
    }

    // Every start registers auto-start, whatever the box showed before.
    set_checkbox_silently(true);
    autoStartCheckbox->setEnabled(true);
    if (startup_manager->set_autostart(true))
        log_->info("🟩 Windows 자동시작 등록 완료");
    else
        log_->error("🟩 ❌ Windows 자동시작 등록 실패");
    settings_manager.set_setting("general", "autostart", true);
    if (!settings_manager.save_settings()) log_->error("🟩 자동시작 설정 저장 실패");

    notify_main_window();

    log_->info("🟩 FTPS 서버 시작 완료 (포트 {})", portInput->text().toStdString());
    return true;
}

void FTPSTab::stop_server() {
    log_->info("🟩 FTPS 서버 중지 요청");
    if (!ftps_server_manager || !ftps_server_manager->is_running()) return;

    ftps_server_manager->stop_server();

    update_server_controls();
    update_ui_state(true);

    point_tray_at_this_server({100, 500}, "중지");

    notify_main_window();

    // Every stop removes auto-start, also when the user had cleared the box.
    set_checkbox_silently(false);
    autoStartCheckbox->setEnabled(false);
    if (startup_manager->set_autostart(false))
        log_->info("🟩 Windows 자동시작 해제 완료");
    else
        log_->error("🟩 ❌ Windows 자동시작 해제 실패");
    settings_manager.set_setting("general", "autostart", false);
    if (!settings_manager.save_settings()) log_->error("🟩 자동시작 설정 저장 실패");
    log_->info("🟩 FTPS 서버 중지 완료");
}

}  // namespace orvalis
