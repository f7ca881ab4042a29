#pragma once

// What the server tabs need from the main window and the tray. The tabs find
// the main window by walking up their parent widgets to the first one that
// implements MainWindowServices; when there is none (a tab on its own, in a
// test), the steps that need it are skipped.

#include <QString>
#include <QSystemTrayIcon>

#include <string>

class QWidget;

namespace orvalis {

class TrayServices {
public:
    virtual ~TrayServices() = default;
    // "FTP", "FTPS" or "SFTP".
    virtual void set_last_running_server_type(const QString& type) = 0;
    virtual QString last_running_server_type() const = 0;
    virtual void update_menu() = 0;
    // `status`: "running" or "stopped".
    virtual void set_server_status(const QString& server_type, const QString& status) = 0;
    virtual void showMessage(const QString& title, const QString& message,
                             QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::NoIcon, int duration_ms = 2000) = 0;
};

class MainWindowServices {
public:
    virtual ~MainWindowServices() = default;
    // Stops every running server except `except_server` ("ftp", "ftps",
    // "sftp" or empty) and resets its tab; returns when they are down.
    virtual void stop_all_servers(const std::string& except_server) = 0;
    virtual void on_server_status_changed() = 0;
    // The tray, or null when it is not there.
    virtual TrayServices* tray_icon() = 0;
};

// The first ancestor of `widget` (not the widget itself) that implements
// MainWindowServices, or null.
MainWindowServices* find_main_window(QWidget* widget);

}  // namespace orvalis
