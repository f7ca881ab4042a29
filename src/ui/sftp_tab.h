#pragma once

// The SFTP server's tab (tab index 2): the shared server tab with a required
// user name and password; it makes the receive folder itself before the
// start. Without libssh the program has no SFTP manager and the tab stays
// in the stopped state.

#include "ui/server_tab_base.h"

namespace orvalis {

class ServerManager;

class SFTPTab : public ServerTab {
    Q_OBJECT

public:
    // `sftp_server_manager` may be null (no SFTP support in this build, or
    // the entry failed to build it).
    SFTPTab(SettingsManager& settings_manager, ServerManager* sftp_server_manager, QWidget* parent = nullptr);

    bool start_server(bool skip_port_check = false) override;
    void stop_server() override;

    ServerManager* sftp_server_manager;

protected:
    bool manager_present() const override;
    bool manager_running_flag() const override;
    bool manager_is_running() const override;
};

}  // namespace orvalis
