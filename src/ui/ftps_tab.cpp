/*
 * Fits the shared server tab to FTPS. It sets the tray to "starting" before the settings are
 * saved, starts the manager, and after a start points the tray at this server as "running". When a
 * start is refused, it checks the certificate and key files to name a reason for the user.
 */
#include "ftps_tab.h"

#include "ftp/certificate_manager.h"
#include "ftp/ftps_server.h"
#include "platform/utf8_path.h"

#include <exception>

namespace orvalis {

FTPSTab::FTPSTab(SettingsManager& settings_manager_, FTPSServerManager* manager, QWidget* parent)
    : ServerTab(settings_manager_, manager,
                ServerTabProfile{.section = "ftps",
                                 .display = "FTPS",
                                 .logger_name = "ftps_tab",
                                 .square = "🟩",
                                 .default_port = 21,
                                 .connect_status_update = false,
                                 .save_marks_enabled = true,
                                 .panel_height = 160,
                                 .autostart_in_every_case = true},
                parent),
      ftps_server_manager(manager) {
    initialize();
}

QString FTPSTab::manager_failure_reason() const {
    // An empty result means this check found no reason: the manager is null or the certificate
    // pair passes validation. Otherwise the text names the certificate directory.
    if (ftps_server_manager &&
        !CertificateManager::validate_certificate_files(ftps_server_manager->cert_file, ftps_server_manager->key_file))
        return QStringLiteral("보안 인증서를 만들 수 없습니다: %1")
            .arg(QString::fromStdString(platform::utf8_text(ftps_server_manager->cert_dir)));
    return {};
}

void FTPSTab::before_settings_saved() {
    // The tray shows a server being prepared until its next refresh.
    try {
        // The main window or its tray icon may be absent; the display is then skipped. An
        // exception is logged and does not reach the caller.
        if (auto* window = get_main_window())
            if (auto* tray = window->tray_icon()) tray->set_server_status(QStringLiteral("FTPS"), QStringLiteral("starting"));
    } catch (const std::exception& e) {
        log_->error("FTPS 서버 준비 상태 표시 오류: {}", e.what());
    }
}

bool FTPSTab::start_manager() {
    if (!ftps_server_manager) {
        log_->error("FTPS server manager not available");
        return false;
    }
    return report_start_result(ftps_server_manager->start_server(false), "FTPS server failed to start");
}

void FTPSTab::after_start() {
    update_server_controls();
    // false goes with a started server; MainWindow::stop_all_servers passes true after a stop.
    update_ui_state(false);
    check_last_state_saved();
    point_tray_at_this_server({100, 500}, "시작", QStringLiteral("running"));
    // Here auto-start comes before the main window's status push.
    set_autostart_after_start();
    notify_main_window();
    log_started();
}

}  // namespace orvalis
