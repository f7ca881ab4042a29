// The main window's part in the activity window "수신 기록" and in the notice
// of a changed PC address: it makes the activity window when it is first
// asked for, tells its printer settings panel which server to show, and runs
// the address watch while a server runs. GUI thread only.

#include "ftp/ftps_server.h"
#include "host/network_utils.h"
#include "servers/server_manager.h"
#include "ui/activity_feed.h"
#include "ui/activity_window.h"
#include "ui/address_change_notice.h"
#include "ui/main_window.h"
#include "ui/system_tray.h"

#include <QLabel>

namespace orvalis {

namespace {

using activity::ServerType;

constexpr ServerType kTabServers[3] = {ServerType::ftp, ServerType::ftps, ServerType::sftp};

// A notice the user has to act on stays longer than the usual 2 s.
constexpr int kAddressNoticeMs = 10000;

}  // namespace

void MainWindow::open_activity_window() {
    if (!activity_window_) {
        activity_feed_ = std::make_unique<ActivityFeed>(*activity_journal_);
        ActivityWindowHooks hooks;
        hooks.printer_settings = [this] { return printer_settings(); };
        activity_window_ = std::make_unique<ActivityWindow>(*activity_feed_, std::move(hooks));
        if (!windowIcon().isNull()) activity_window_->setWindowIcon(windowIcon());
        log_->info("수신 기록 창 만듦");
    }
    activity_window_->open();
}

std::optional<PrinterSettings> MainWindow::printer_settings() const {
    int index = get_running_server_tab_index();
    if (index < 0) index = customTabBar ? customTabBar->currentIndex() : 0;
    if (index < 0 || index > 2) index = 0;
    const ServerManager* manager = server_manager(index);
    if (!manager) return std::nullopt;
    const QLabel* label = pages_[index] ? pages_[index]->server_ip_label() : nullptr;
    const std::string shown = label ? label->text().toStdString()
                                    : (hooks_.local_ip ? hooks_.local_ip(false) : get_local_ip(false));
    return read_printer_settings(settings_manager, kTabServers[index], manager->is_running(), shown,
                                 manager->key_fingerprint());
}

void MainWindow::build_address_notice() {
    AddressChangeNotice::Hooks hooks;
    hooks.notify = [this](const QString& text) {
        if (tray_ && has_system_tray())
            tray_->showMessage(QString::fromUtf8(kMainWindowTitle), text, QSystemTrayIcon::NoIcon, kAddressNoticeMs);
    };
    hooks.show_address = [this](const QString& address) {
        for (ServerTabPage* page : {ftpTab, ftpsTab, sftpTab})
            if (QLabel* label = page ? page->server_ip_label() : nullptr) label->setText(address);
        if (activity_window_) activity_window_->refresh_printer_settings();
    };
    hooks.events = activity_journal_.get();
    if (hooks_.address_watch) {
        hooks.watch = *hooks_.address_watch;
    } else if (hooks_.local_ip) {
        // Where the window's address comes from a hook, so does the watched one.
        hooks.watch.source = [this] { return hooks_.local_ip(false); };
    }
    address_notice_ = std::make_unique<AddressChangeNotice>(std::move(hooks));
}

void MainWindow::follow_running_server() {
    if (!address_notice_) return;
    const int running = get_running_server_tab_index();
    if (running == watched_tab_) return;
    watched_tab_ = running;
    if (running < 0) {
        address_notice_->server_stopped();
        return;
    }
    const QLabel* label = pages_[running] ? pages_[running]->server_ip_label() : nullptr;
    address_notice_->server_started(kTabServers[running], label ? label->text().toStdString() : std::string());
}

}  // namespace orvalis
