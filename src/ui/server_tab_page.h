#pragma once

// The face of a server tab as the main window and the tray use it. The
// window keeps one ServerTabPage per page: TabPage<T> forwards to a real tab
// (a ServerTab, main_window_tabs.cpp), and tests put in pages of their own to
// drive the window without the tabs' dialogs and port checks.

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <type_traits>

namespace orvalis {

class StartupManager;

class ServerTabPage {
public:
    virtual ~ServerTabPage() = default;

    // The page widget; the window's page stack owns it.
    virtual QWidget* widget() = 0;

    // True only when the server started.
    virtual bool start_server(bool skip_port_check) = 0;
    virtual void stop_server() = 0;
    virtual void update_server_controls() = 0;
    virtual void update_ui_state(bool enabled) = 0;

    // The tab's port-check result (`port_checked`, `port_available`).
    virtual void set_port_state(bool checked, bool available) = 0;

    // `autoStartCheckbox`, `serverIPLabel`, `startup_manager`; each may be null.
    virtual QCheckBox* auto_start_checkbox() = 0;
    virtual QLabel* server_ip_label() = 0;
    virtual StartupManager* startup_manager() = 0;
};

namespace detail {
template <class P>
StartupManager* startup_manager_of(P& member) {
    if constexpr (std::is_pointer_v<P>) return member;
    else if constexpr (requires { member.get(); }) return member.get();
    else return &member;
}
}  // namespace detail

// Forwards to a real tab. The tab widget belongs to the page stack; the
// adapter only watches it and does nothing once it is gone.
template <class Tab>
class TabPage : public ServerTabPage {
public:
    explicit TabPage(Tab* tab) : tab_(tab) {}

    QWidget* widget() override { return tab_.data(); }
    bool start_server(bool skip_port_check) override { return tab_ && tab_->start_server(skip_port_check); }
    void stop_server() override {
        if (tab_) tab_->stop_server();
    }
    void update_server_controls() override {
        if (tab_) tab_->update_server_controls();
    }
    void update_ui_state(bool enabled) override {
        if (tab_) tab_->update_ui_state(enabled);
    }
    void set_port_state(bool checked, bool available) override {
        if (!tab_) return;
        tab_->port_checked = checked;
        tab_->port_available = available;
    }
    QCheckBox* auto_start_checkbox() override { return tab_ ? tab_->autoStartCheckbox : nullptr; }
    QLabel* server_ip_label() override { return tab_ ? tab_->serverIPLabel : nullptr; }
    StartupManager* startup_manager() override {
        return tab_ ? detail::startup_manager_of(tab_->startup_manager) : nullptr;
    }

private:
    QPointer<Tab> tab_;
};

}  // namespace orvalis
