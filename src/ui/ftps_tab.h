#pragma once

// The FTPS server's tab (tab index 1): the shared server tab with a required
// user name and password and no anonymous mode. While its server starts the
// tray shows it being prepared, and after the start the tray shows it
// running.

#include "ui/server_tab.h"

namespace orvalis {

class FTPSServerManager;

class FTPSTab : public ServerTab {
    Q_OBJECT

public:
    // `ftps_server_manager` may be null: the tab then cannot start it.
    FTPSTab(SettingsManager& settings_manager, FTPSServerManager* ftps_server_manager, QWidget* parent = nullptr);

    FTPSServerManager* ftps_server_manager;

protected:
    // A certificate pair that is not in place after the refusal.
    QString manager_failure_reason() const override;

    // The tray shows the server being prepared.
    void before_settings_saved() override;
    bool start_manager() override;
    // As the FTP tab's, with the tray showing the server running, and
    // auto-start before the main window's status push.
    void after_start() override;
};

}  // namespace orvalis
