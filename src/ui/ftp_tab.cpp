/*
 * Fits the shared server tab to plain FTP: port 21, an anonymous switch kept as "allow_anonymous",
 * and a check of the two credential fields. Turning the switch on disables both fields, and the
 * gate then lets a start through without reading them. The start itself goes to the ServerManager.
 */
#include "ftp_tab.h"

#include "servers/server_manager.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QVBoxLayout>

namespace orvalis {

FTPTab::FTPTab(SettingsManager& settings_manager_, ServerManager* manager, QWidget* parent)
    : ServerTab(settings_manager_, manager,
                ServerTabProfile{.section = "ftp",
                                 .display = "FTP",
                                 .logger_name = "ftp_tab",
                                 .square = "🟦",
                                 .default_port = 21,
                                 .connect_status_update = true,
                                 .save_marks_enabled = false,
                                 .panel_height = 0,
                                 .autostart_in_every_case = false},
                parent),
      ftp_server_manager(manager) {
    // Called here because a virtual call made while the base constructor runs would not reach this
    // class's overrides.
    initialize();
}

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
    // A new box is unchecked, so a stored false emits no signal; a stored true runs
    // on_anonymous_changed, which disables the fields.
    anonymousCheckbox->setChecked(settings_manager.get_bool("ftp", "allow_anonymous", false));
}

void FTPTab::save_extra_settings() {
    settings_manager.set_setting("ftp", "allow_anonymous", anonymousCheckbox->isChecked());
}

void FTPTab::on_anonymous_changed(int state) {
    const bool on = state == Qt::Checked;
    userInput->setEnabled(!on);
    passwordInput->setEnabled(!on);
    // The focus comes after setEnabled: a disabled field does not take it.
    if (!on) userInput->setFocus();
}

bool FTPTab::credentials_gate_passed() {
    if (anonymous_on()) return true;
    // Spaces count as blank: user "scan" with password "  " has one blank field and is refused,
    // while two such blanks turn anonymous mode on.
    const bool no_user = userInput->text().trimmed().isEmpty();
    const bool no_password = passwordInput->text().trimmed().isEmpty();
    if (no_user && no_password) {
        log_->info("사용자명과 비밀번호가 빈칸입니다. Anonymous 모드로 자동 전환합니다.");
        anonymousCheckbox->setChecked(true);
        userInput->setEnabled(false);
        passwordInput->setEnabled(false);
    } else if (no_user || no_password) {
        log_->warn("FTP 서버 시작 실패: 사용자명과 비밀번호를 모두 입력하거나 둘 다 비워주세요.");
        // Exactly one field is blank here, so if it is not the user name it is the password.
        show_error_look(no_user ? userInput : passwordInput);
        return false;
    }
    return true;
}

bool FTPTab::start_manager() {
    if (!ftp_server_manager) {
        log_->error("🟦 ❌ FTP server manager not available");
        return false;
    }
    return report_start_result(ftp_server_manager->start_server(), "🟦 ❌ FTP server failed to start");
}

}  // namespace orvalis
