#include "sftp_tab.h"

#include "host/network_utils.h"
#include "servers/server_manager.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <exception>
#include <filesystem>
#include <system_error>

namespace orvalis {

SFTPTab::SFTPTab(SettingsManager& settings_manager_, ServerManager* manager, QWidget* parent)
    : ServerTab(settings_manager_,
                ServerTabProfile{.section = "sftp",
                                 .display = "SFTP",
                                 .logger_name = "sftp_tab",
                                 .square = "🟨",
                                 .default_port = 22,
                                 .connect_status_update = true,
                                 .save_marks_enabled = true,
                                 .panel_height = 160},
                parent),
      sftp_server_manager(manager) {
    initialize();
}

bool SFTPTab::manager_present() const { return sftp_server_manager != nullptr; }
bool SFTPTab::manager_running_flag() const {
    return sftp_server_manager && sftp_server_manager->observe().claimed_running;
}
bool SFTPTab::manager_is_running() const { return sftp_server_manager && sftp_server_manager->is_running(); }

bool SFTPTab::start_server(bool skip_port_check) {
    if (!skip_port_check) {
        if (!port_checked) {
            show_status(QStringLiteral("확인필요"), QStringLiteral("#e74c3c"));
            log_->warn("SFTP 서버 시작 실패: 포트 확인이 필요합니다");
            return false;
        }
        if (!port_available) {
            // A port an ordinary user may not open is not "in use".
            if (portStatusLabel->text() == kPortNeedsPrivileges)
                log_->warn("SFTP 서버 시작 실패: 포트를 열 권한이 필요합니다 (needs privileges)");
            else
                log_->warn("SFTP 서버 시작 실패: 포트가 사용 중입니다");
            return false;
        }
    }

    if (!require_credentials("SFTP 서버 시작 실패: 사용자명과 비밀번호는 필수입니다.")) return false;

    if (!manager_present()) {
        log_->warn("SFTP server manager not available");
        show_start_failure();
        return false;
    }

    // The receive folder, taken as shown; made here with its parents.
    const QString folder = folderInput->text();
    if (folder.isEmpty()) {
        log_->error("No folder specified");
        show_start_failure();
        return false;
    }
    {
        const std::filesystem::path path(folder.toStdU16String());
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec)) {
            ec.clear();
            std::filesystem::create_directories(path, ec);
            if (ec || !std::filesystem::is_directory(path)) {
                log_->error("Failed to create folder: {}", ec ? ec.message() : std::string("not a directory"));
                show_start_failure();
                return false;
            }
        }
    }

    if (auto* window = get_main_window())
        window->stop_all_servers("sftp");
    else
        log_->warn("메인 윈도우를 찾을 수 없습니다. 다른 서버를 중지하지 못할 수 있습니다.");

    save_settings();
    settings_manager.set_setting("sftp", "enabled", true);

    bool started = false;
    try {
        started = sftp_server_manager->start_server();
    } catch (const std::exception& e) {
        log_->error("SFTP server start error: {}", e.what());
        show_start_failure();
        return false;
    }
    if (!started) {
        log_->error("Failed to start SFTP server");
        show_start_failure();
        return false;
    }

    update_ui_state(false);
    log_->info("SFTP server running at {}:{}", get_local_ip(), portInput->text().toStdString());

    if (!settings_manager.get_bool("sftp", "last_state", false))
        log_->error("❌ SFTP 서버가 시작되었지만 last_state가 True로 저장되지 않음!");

    set_checkbox_silently(true);
    autoStartCheckbox->setEnabled(true);

    settings_manager.set_setting("general", "autostart", true);
    const bool saved = settings_manager.save_settings();
    log_->info("🟨 general.autostart 저장 결과: {}, 저장된 값: {}", saved,
               settings_manager.get_bool("general", "autostart", false));

    if (startup_manager->set_autostart(true)) {
        if (!startup_manager->is_autostart_enabled()) log_->error("🟨 ❌ 자동시작 등록 검증 실패!");
    } else {
        log_->error("🟨 ❌ Windows 자동시작 등록 실패");
    }

    update_server_controls();

    try {
        auto* window = get_main_window();
        if (window && window->tray_icon()) {
            window->tray_icon()->update_menu();
            window->on_server_status_changed();
            schedule_tray_updates({100, 300, 800, 2000});
            log_->info("🟨 SFTP 서버 실행 상태: {}", manager_is_running());
        } else {
            log_->warn("메인 윈도우 또는 시스템 트레이를 찾을 수 없음");
        }
    } catch (const std::exception& e) {
        log_->error("SFTP 서버 시작 시 시스템 트레이 업데이트 오류: {}", e.what());
    }

    return true;
}

void SFTPTab::stop_server() {
    log_->info("UI: SFTP stop button clicked");
    if (!manager_present() || !manager_is_running()) {
        log_->info("SFTP server not running");
        return;
    }

    try {
        sftp_server_manager->stop_server();

        update_server_controls();
        update_ui_state(true);

        try {
            if (auto* window = get_main_window()) {
                if (auto* tray = window->tray_icon()) {
                    tray->set_last_running_server_type(QStringLiteral("SFTP"));
                    tray->update_menu();
                }
                window->on_server_status_changed();
            }
        } catch (const std::exception& e) {
            log_->error("SFTP 서버 중지 시 시스템 트레이 업데이트 오류: {}", e.what());
        }

        set_checkbox_silently(false);
        autoStartCheckbox->setEnabled(false);
        if (startup_manager->set_autostart(false))
            log_->info("🟨 Windows 자동시작 해제 완료");
        else
            log_->error("🟨 ❌ Windows 자동시작 해제 실패");
        settings_manager.set_setting("general", "autostart", false);
        if (!settings_manager.save_settings()) log_->error("🟨 자동시작 설정 저장 실패");
        log_->info("🟨 SFTP 서버 중지 완료");
    } catch (const std::exception& e) {
        log_->error("Error stopping SFTP server: {}", e.what());
    }
}

}  // namespace orvalis
