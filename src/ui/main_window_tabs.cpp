// The main window with the program's real server tabs. Kept apart from the
// window itself so that the window's tests can build it with pages of their
// own.

#include "ui/ftp_tab.h"
#include "ui/ftps_tab.h"
#include "ui/main_window.h"
#include "ui/sftp_tab.h"

namespace orvalis {

namespace {

std::unique_ptr<ServerTabPage> make_real_tab(int index, MainWindow& w) {
    ServerTab* tab = nullptr;
    switch (index) {
        case 0: tab = new FTPTab(w.settings_manager, w.ftp_server_manager); break;
        case 1: tab = new FTPSTab(w.settings_manager, w.ftps_server_manager); break;
        case 2: tab = new SFTPTab(w.settings_manager, w.sftp_server_manager); break;
        default: return nullptr;
    }
    return std::make_unique<TabPage<ServerTab>>(tab);
}

MainWindowHooks with_real_tabs(MainWindowHooks hooks) {
    if (!hooks.make_tab) hooks.make_tab = &make_real_tab;
    return hooks;
}

}  // namespace

MainWindow::MainWindow(SettingsManager& settings, ServerManager* ftp, FTPSServerManager* ftps, ServerManager* sftp,
                       QWidget* parent)
    : MainWindow(settings, ftp, ftps, sftp, with_real_tabs({}), parent) {}

MainWindowHooks real_tab_hooks(MainWindowHooks hooks) { return with_real_tabs(std::move(hooks)); }

}  // namespace orvalis
