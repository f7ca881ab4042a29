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
    : ServerTab(settings_manager_, manager,
                ServerTabProfile{.section = "sftp",
                                 .display = "SFTP",
                                 .logger_name = "sftp_tab",
                                 .square = "🟨",
                                 .default_port = 22,
                                 .connect_status_update = true,
                                 .save_marks_enabled = true,
                                 .panel_height = 160,
                                 .autostart_in_every_case = true,
                                 .no_main_window_warning =
                                     "메인 윈도우를 찾을 수 없습니다. 다른 서버를 중지하지 못할 수 있습니다."},
                parent),
      sftp_server_manager(manager) {
    initialize();
}

void SFTPTab::note_port_refusal() {
    if (!port_checked)
        log_->warn("SFTP 서버 시작 실패: 포트 확인이 필요합니다");
    // A port an ordinary user may not open is not "in use".
    else if (portStatusLabel->text() == kPortNeedsPrivileges)
        log_->warn("SFTP 서버 시작 실패: 포트를 열 권한이 필요합니다 (needs privileges)");
    else
        log_->warn("SFTP 서버 시작 실패: 포트가 사용 중입니다");
}

bool SFTPTab::ready_to_start() {
    if (!manager_present()) {
        log_->warn("SFTP server manager not available");
        return false;
    }
    return make_receive_folder();
}

// The receive folder, taken as shown; made here with its parents.
bool SFTPTab::make_receive_folder() {
    const QString folder = folderInput->text();
    if (folder.isEmpty()) {
        log_->error("No folder specified");
        return false;
    }
    const std::filesystem::path path(folder.toStdU16String());
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
        ec.clear();
        std::filesystem::create_directories(path, ec);
        if (ec || !std::filesystem::is_directory(path)) {
            log_->error("Failed to create folder: {}", ec ? ec.message() : std::string("not a directory"));
            return false;
        }
    }
    return true;
}

bool SFTPTab::start_manager() {
    bool started = false;
    try {
        started = sftp_server_manager->start_server();
    } catch (const std::exception& e) {
        log_->error("SFTP server start error: {}", e.what());
        return false;
    }
    if (!started) log_->error("Failed to start SFTP server");
    return started;
}

void SFTPTab::after_start() {
    update_ui_state(false);
    log_->info("SFTP server running at {}:{}", get_local_ip(), portInput->text().toStdString());
    check_last_state_saved();
    set_autostart_after_sftp_start();
    update_server_controls();
    update_tray_after_start();
}

// Every start registers auto-start, whatever the box showed, and checks
// that the Run value is there afterwards.
void SFTPTab::set_autostart_after_sftp_start() {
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
}

void SFTPTab::update_tray_after_start() {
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
}

void SFTPTab::stop_server() {
    log_->info("UI: SFTP stop button clicked");
    if (!manager_present() || !manager_is_running()) {
        log_->info("SFTP server not running");
        return;
    }
    try {
        stop_running_server();
    } catch (const std::exception& e) {
        log_->error("Error stopping SFTP server: {}", e.what());
    }
}

void SFTPTab::update_tray_after_stop() {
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
}

}  // namespace orvalis
