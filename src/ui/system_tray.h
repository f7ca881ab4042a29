#pragma once

// The program's icon in the notification area and the only way back to a
// hidden main window. Its tooltip summarises which server runs on which
// port; its menu opens the window, stops the running server, starts the one
// that ran last and quits. Each time the menu opens it checks every manager's
// claim to run against its server, socket and thread and repairs the
// bookkeeping in memory. It also tells the user when a scan has arrived:
// receipts come from the server threads (through the listener the entry
// gives the managers) by a queued signal and are gathered into one balloon.
// Everything else runs on the GUI thread. Logs as "system_tray".

#include "receive/upload_receipt.h"
#include "ui/ui_services.h"
#include "log/logger.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

namespace orvalis {

class MainWindow;

class SystemTrayIcon : public QSystemTrayIcon, public TrayServices {
    Q_OBJECT

public:
    explicit SystemTrayIcon(MainWindow* main_window);
    ~SystemTrayIcon() override;

    // TrayServices
    void set_last_running_server_type(const QString& type) override { last_running_server_type_ = type; }
    QString last_running_server_type() const override { return last_running_server_type_; }
    void update_menu() override;
    void set_server_status(const QString& server_type, const QString& status) override;
    // Title "Orvalis Scan Utility" by convention; no icon and 2000 ms unless given.
    void showMessage(const QString& title, const QString& message,
                     QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::NoIcon, int duration_ms = 2000) override;

    void update_menu_items();
    void force_verify_all_servers();
    // "FTP", "FTPS", "SFTP", or empty when the settings name none.
    QString get_last_running_server() const;
    void set_preparing_status(const QString& server_type);

    void on_tray_icon_activated(QSystemTrayIcon::ActivationReason reason);
    void on_menu_about_to_show();
    void show_main_window();
    void start_ftp_server();
    void start_ftps_server();
    void start_sftp_server();
    void stop_ftp_server();
    void stop_ftps_server();
    void stop_sftp_server();
    void exit_application();
    // "수신 기록 보기": the activity window, opened or brought to the front.
    void show_activity_window();

    // The arrival notice for the server managers: callable on any thread, it
    // posts the receipt to on_file_received and returns at once; once the
    // tray is gone it does nothing.
    ReceiptListener receipt_listener() const;
    // A file has been received under its final name (GUI thread). Files that
    // follow each other within kArrivalGatherMs share one balloon, shown
    // once that time has passed without another.
    void on_file_received(const QString& path, quint64 size);
    static constexpr int kArrivalGatherMs = 3000;
    // Opens the folder of the latest arrival in the file manager;
    // QDesktopServices::openUrl unless replaced (tests).
    std::function<bool(const QUrl&)> folder_opener;

    MainWindow* main_window;
    std::unique_ptr<QMenu> tray_menu;
    QAction* show_action = nullptr;
    QAction* start_ftp_action = nullptr;
    QAction* stop_ftp_action = nullptr;
    QAction* start_ftps_action = nullptr;
    QAction* stop_ftps_action = nullptr;
    QAction* start_sftp_action = nullptr;
    QAction* stop_sftp_action = nullptr;
    QAction* activity_action = nullptr;
    QAction* exit_action = nullptr;

signals:
    // Every notification, also where the desktop cannot show balloons.
    void notified(const QString& title, const QString& message);
    // Emitted on a server thread, delivered queued to on_file_received.
    void file_received(const QString& path, quint64 size);

private:
    QIcon setup_icon();
    void build_menu();
    void start_from_menu(int tab_index);
    void hide_server_entries();
    void show_arrival_notice();
    void on_balloon_clicked();

    // The arrivals waiting for their balloon: how many, the first one, and
    // the timer round that may show them (a later file starts a new one).
    struct Arrivals {
        int count = 0;
        QString first_name;
        quint64 first_size = 0;
        QString folder;
        unsigned round = 0;
    };
    Arrivals arrivals_;
    // The folder that a click on the balloon on screen opens; empty while
    // the balloon shown last is another notification.
    QString balloon_folder_;
    // Shared with the receipt listeners handed out: cleared (under its lock)
    // when the tray goes, so no server thread signals a dead object.
    struct ReceiptGate;
    std::shared_ptr<ReceiptGate> receipt_gate_;

    Logger log_;
    // The server last started or stopped in this process; empty at first.
    QString last_running_server_type_;
};

}  // namespace orvalis
