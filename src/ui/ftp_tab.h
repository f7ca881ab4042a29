#pragma once

// The FTP server's tab (tab index 0): the shared server tab plus the
// anonymous switch, which lets every user name and password in.

#include "ui/server_tab.h"

class QCheckBox;

namespace orvalis {

class ServerManager;

class FTPTab : public ServerTab {
    Q_OBJECT

public:
    // `ftp_server_manager` may be null: the tab then counts its server as
    // stopped and cannot start it.
    FTPTab(SettingsManager& settings_manager, ServerManager* ftp_server_manager, QWidget* parent = nullptr);

    void on_anonymous_changed(int state);

    ServerManager* ftp_server_manager;
    QCheckBox* anonymousCheckbox = nullptr;

protected:
    QCheckBox* anonymous_switch() const override { return anonymousCheckbox; }
    void add_options(QVBoxLayout* panel) override;
    void load_extra_settings() override;
    void save_extra_settings() override;

    // Both credentials blank switch the tab to anonymous mode; one blank is
    // refused.
    bool credentials_gate_passed() override;
    bool start_manager() override;
};

}  // namespace orvalis
