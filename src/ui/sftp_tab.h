#pragma once

// The SFTP server's tab (tab index 2): the shared server tab with a required
// user name and password; it makes the receive folder itself before the
// start, catches what its manager's start and stop raise, and refreshes the
// tray on a longer schedule. Without libssh the program has no SFTP manager
// and the tab stays in the stopped state.

#include "ui/server_tab.h"

namespace orvalis {

class ServerManager;

class SFTPTab : public ServerTab {
    Q_OBJECT

public:
    // `sftp_server_manager` may be null (no SFTP support in this build, or
    // the entry failed to build it).
    SFTPTab(SettingsManager& settings_manager, ServerManager* sftp_server_manager, QWidget* parent = nullptr);

    // The shared stop with its own log lines; an error raised by any of its
    // steps is logged and ends it.
    void stop_server() override;

    ServerManager* sftp_server_manager;

protected:

    // Logs why the port gate refused the start.
    void note_port_refusal() override;
    // The manager, then the receive folder, made with its parents when it is
    // not there.
    bool ready_to_start() override;
    bool start_manager() override;
    // The inputs locked, the run-state check, auto-start (verified), the
    // running controls, then the tray and the main window together.
    void after_start() override;
    // The tray once, then the main window, in one step.
    void update_tray_after_stop() override;

private:
    bool make_receive_folder();
    void set_autostart_after_sftp_start();
    void update_tray_after_start();
};

}  // namespace orvalis
