#pragma once

// The FTPS server's tab (tab index 1): the shared server tab with a required
// user name and password and no anonymous mode.

#include "ui/server_tab.h"

namespace orvalis {

class FTPSServerManager;

class FTPSTab : public ServerTab {
    Q_OBJECT

public:
    // `ftps_server_manager` may be null: the tab then cannot start it.
    FTPSTab(SettingsManager& settings_manager, FTPSServerManager* ftps_server_manager, QWidget* parent = nullptr);

    bool start_server(bool skip_port_check = false) override;
    void stop_server() override;

    FTPSServerManager* ftps_server_manager;

protected:
    bool manager_present() const override;
    bool manager_running_flag() const override;
    bool manager_is_running() const override;
    // A certificate pair that is not in place after the refusal.
    QString manager_failure_reason() const override;
};

}  // namespace orvalis
