#pragma once

// ServerTab: what the FTP, FTPS and SFTP tabs share. A tab shows the PC's LAN
// address, holds its server's port, receive folder and credentials, checks
// the port on a worker thread, and keeps the auto-start check box, the Run
// value and general/autostart in line with the run state. The widgets, the
// settings binding, the port check, the auto-start click rule and the start
// and stop workflow live here; the derived classes add the steps in which
// their servers differ (the manager calls, the credentials rule, the SFTP
// tab's receive folder, the order of the steps after a start).
//
// Each start of the server asks the system's firewall whether other
// machines can reach the program; when it blocks them, the port status
// shows "방화벽확인" in red for as long as the server runs, its tooltip names
// the reason and the fix, and a click runs the repair: this program started
// elevated with --repair-firewall, which writes the inbound rules.
//
// Threads: everything runs on the GUI thread. The port check's worker, and
// the workers of the firewall check and of its repair, touch no member of
// the tab; their results arrive queued.

#include "config/settings_manager.h"
#include "platform/firewall.h"
#include "platform/process.h"
#include "ui/server_tab_style.h"
#include "ui/tab_common.h"
#include "ui/ui_services.h"
#include "log/logger.h"
#include "host/registry_manager.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QResizeEvent;
class QTimer;
class QVBoxLayout;

namespace orvalis {

class ServerManager;

// What tells one server's tab from another's.
struct ServerTabProfile {
    std::string section;      // settings section and except_server: "ftp"
    std::string display;      // name in texts and the tray: "FTP"
    std::string logger_name;  // "ftp_tab"
    std::string square;       // marker at the head of log lines: "🟦"
    int default_port;         // 21
    // Whether the check thread's status_update is connected.
    bool connect_status_update;
    // The FTPS and SFTP tabs mark their server enabled on every save.
    bool save_marks_enabled;
    // Fixed height of the white panel; 0 lets it take its natural height
    // (at least 80).
    int panel_height;
    // Every start ticks the auto-start check box and writes the Run value,
    // every stop through the tab clears and removes them, whatever the box
    // showed (FTPS, SFTP); the FTP tab acts only on a box that shows the
    // other state.
    bool autostart_in_every_case;
    // Logged when no main window is there to stop the other servers.
    std::string no_main_window_warning = "⚠️  메인 윈도우를 찾을 수 없습니다. 다른 서버를 중지하지 못할 수 있습니다.";
};

class ServerTab : public QWidget {
    Q_OBJECT

public:
    ~ServerTab() override;

    // The start: the port gate (unless `skip_port_check`), the credentials
    // gate, the tab's own checks, the other servers stopped, the settings
    // saved and the section enabled, the manager's start, then the steps
    // after a successful start. True only when the server started.
    bool start_server(bool skip_port_check = false);
    // The stop through the tab: the manager's stop, the controls, the tray
    // and the main window, auto-start. Nothing while the server is not
    // running.
    virtual void stop_server();

    void load_settings();
    virtual void save_settings();
    void validate_port_range(const QString& text);
    void reset_input_style();
    void update_ui_state(bool enabled);
    void browse_folder();
    void update_server_controls();

    void check_port();
    void on_port_check_finished(bool available, const QString& message, int port);
    void on_firewall_status_update(const QString& status);
    void update_loading_text();
    void on_port_changed(const QString& text);
    void on_auto_start_changed(int state);

    // The manager is there and its run flag is set.
    bool is_server_running() const;
    MainWindowServices* get_main_window();

    void setup_image_button(QPushButton* button, const QString& image_name, const QString& text);
    void setup_checkbox_style(QCheckBox* checkbox);

    // Test seams. Where images are looked up (default: resource_path), and
    // the choose-directory dialog (parent, title, start folder) -> the chosen
    // folder or empty.
    using ResourceResolver = server_tab_style::ResourceResolver;
    using FolderDialog = std::function<QString(QWidget* parent, const QString& title, const QString& start_dir)>;
    static ResourceResolver resource_resolver;
    static FolderDialog folder_dialog;
    // Test seams of the firewall: the check of this executable at each start
    // (default: platform::check_inbound) and the repair (default: this
    // executable run elevated with --repair-firewall, its prompt owned by the
    // native window `parent_window`). Both run on a worker thread.
    using FirewallQuery = std::function<platform::FirewallCheck(const std::filesystem::path& executable)>;
    using FirewallRepair = std::function<platform::ElevatedRun(std::uintptr_t parent_window)>;
    static FirewallQuery firewall_query;
    static FirewallRepair firewall_repair;

    // The firewall warning is on the tab (the running server's connections
    // are blocked).
    bool firewall_warning_shown() const { return firewall_warning_.has_value(); }
    // What a click on the warning does: the repair, then a check again.
    // Nothing while no repairable warning is shown or a repair runs.
    void repair_firewall();

    const ServerTabProfile profile;
    SettingsManager& settings_manager;
    std::unique_ptr<StartupManager> startup_manager;

    bool port_checked = false;
    bool port_available = false;
    // The last check's thread, owned by the tab; null until the first check.
    PortCheckThread* port_check_thread = nullptr;
    QTimer* loadingTimer = nullptr;
    int loadingDots = 0;

    QCheckBox* autoStartCheckbox = nullptr;
    QWidget* contentWidget = nullptr;
    QFrame* separator = nullptr;
    QFrame* whiteContainer = nullptr;
    QLabel* serverIPLabel = nullptr;
    QLabel* portStatusLabel = nullptr;
    QLabel* loadingLabel = nullptr;
    QLineEdit* portInput = nullptr;
    QPushButton* portCheckBtn = nullptr;
    QLineEdit* folderInput = nullptr;
    QPushButton* findBtn = nullptr;
    QLineEdit* userInput = nullptr;
    QLineEdit* passwordInput = nullptr;
    QPushButton* stopBtn = nullptr;
    QPushButton* startBtn = nullptr;

    // Style sheets of the fields, shared with the tests.
    static QString line_edit_style(const QString& background = QStringLiteral("white"));
    static QString error_input_style();

protected:
    // `manager` may be null: a server this run has no manager for, which
    // never runs.
    ServerTab(SettingsManager& settings_manager, ServerManager* manager, ServerTabProfile profile, QWidget* parent);

    // Builds the widgets and loads the settings; called by the derived
    // constructor once its own members are set.
    void initialize();

    bool manager_present() const;
    // The manager's run flag `running`.
    bool manager_running_flag() const;
    // The manager's is_running().
    bool manager_is_running() const;

    // ---- the steps of the start and stop in which the servers differ
    // A start refused by the port gate (after "확인필요" when no check was
    // made); the SFTP tab logs why.
    virtual void note_port_refusal() {}
    // Both credentials are required, surrounding blanks not counting. On a
    // refusal logs the warning, gives the first empty field the focus and the
    // error look, and returns false. The FTP tab's anonymous mode replaces it.
    virtual bool credentials_gate_passed();
    // What the tab checks before any other server is stopped (the SFTP tab:
    // its manager and receive folder); false refuses the start.
    virtual bool ready_to_start() { return true; }
    // Between stopping the other servers and saving the settings.
    virtual void before_settings_saved() {}
    // The manager's start with the stored port; an absent manager, the
    // result and a refusal are logged. True when the server runs.
    virtual bool start_manager() = 0;
    // After a successful start, in the FTP tab's order: the running
    // controls, the inputs locked, the run-state check, the tray, the main
    // window, auto-start, the log line.
    virtual void after_start();
    // The manager's stop; returns when the server is down.
    void stop_manager();
    // After a stop: the tray and the main window.
    virtual void update_tray_after_stop();

    // Steps the workflow and the tabs' own orders are made of.
    bool port_gate_passed();
    void stop_other_servers();
    // The steps of a stop after the check that the server runs.
    void stop_running_server();
    // The manager's start result, logged; `failure` is logged when it is
    // false. Returns `started`.
    bool report_start_result(bool started, const char* failure);
    // The manager sets the section's last_state on a start; an error is
    // logged when it is not set.
    void check_last_state_saved();
    // Auto-start after a start and after a stop through the tab, by the
    // rule of `profile.autostart_in_every_case`.
    void set_autostart_after_start();
    void clear_autostart_after_stop();
    // general/autostart set to `enabled` and the settings saved.
    void save_autostart_setting(bool enabled);
    void log_started();

    // The FTP tab's anonymous switch; null on the other tabs.
    virtual QCheckBox* anonymous_switch() const { return nullptr; }
    // Adds the widgets between the second rule and the credentials row.
    virtual void add_options(QVBoxLayout* /*panel*/) {}
    // Fills the fields that only one tab has.
    virtual void load_extra_settings() {}
    virtual void save_extra_settings() {}

    bool anonymous_on() const;
    // The credentials fields may be enabled: not in anonymous mode.
    bool credentials_enabled() const { return !anonymous_on(); }

    // The port status text in `color`; `hint`, when given, is its tooltip
    // and accessible description (what the text means and what to do).
    void show_status(const QString& text, const QString& color, const QString& hint = {});
    // Empties the port status text and its tooltip.
    void clear_status();
    // A start that passed the input checks and then failed: "시작실패" in red
    // with the reason in the label's tooltip (the reason the tab can still
    // see when `reason` is empty). Nothing else on the screen changes.
    void show_start_failure(const QString& reason = {});
    // Why the manager refused a start, as far as the tab can tell afterwards:
    // no manager, no folder, a folder that is not there, the port taken or
    // refused, else what `manager_failure_reason` names, else a pointer to
    // the log.
    QString start_failure_reason() const;
    // Why the receive folder cannot take files (no folder given, or none
    // there and none made); empty when it is there.
    QString folder_problem() const;
    // A tab's own clue for a refused start (the FTPS certificate); empty
    // when it has none.
    virtual QString manager_failure_reason() const { return {}; }
    void show_error_look(QLineEdit* field);
    // The field's normal look, without the error border.
    void restore_normal_look(QLineEdit* field);
    // Watches the credentials fields: locking one clears its error look.
    bool eventFilter(QObject* watched, QEvent* event) override;
    QString credentials_style() const;
    void set_checkbox_silently(bool checked);
    void set_enabled(std::initializer_list<QWidget*> widgets, bool enabled);
    bool auto_start_mode() const;
    // The port text as written to the settings: the integer, or the default
    // port when the text is not one.
    int port_for_settings() const;

    // The tray refresh now and after each delay (ms); each delayed call finds
    // the main window anew, so a tab outside any window schedules nothing
    // that could reach a stale pointer.
    void schedule_tray_updates(std::initializer_list<int> delays_ms);
    // After a start or stop: the tray names this server as the last one,
    // shows `status` for it when given ("running"), and refreshes its menu
    // now and after `delays_ms`. An error is logged with `action` ("시작" or
    // "중지") and ignored.
    void point_tray_at_this_server(std::initializer_list<int> delays_ms, const char* action,
                                   const QString& status = {});
    // After a successful start or a stop: the main window's status push (the
    // window found through the parent chain). An error is logged and ignored.
    void notify_main_window();

    void resizeEvent(QResizeEvent* event) override;

    Logger log_;

private:
    ServerManager* const manager_;

signals:
    // A firewall check has reported and its result is on the tab.
    void firewall_check_done();

private:
    struct FirewallWarning {
        QString reason;
        bool repairable = true;
    };
    // The firewall check of each run of the server: once when the tab first
    // sees it running; it ends when the tab sees it stopped.
    void note_server_running();
    void note_server_stopped();
    // Runs the check (after the repair when `repair` is set) on a worker.
    void start_firewall_job(bool repair);
    void on_firewall_result(int run, const platform::FirewallCheck& check,
                            const std::optional<platform::ElevatedRun>& repair);
    void show_firewall_warning();
    // The status label's plain look: no hand cursor, no focus, its usual
    // accessible texts.
    void plain_status_label();
    void set_status_hint(const QString& hint);

    std::optional<FirewallWarning> firewall_warning_;
    bool firewall_checked_ = false;  // this run's check has been started
    bool firewall_repairing_ = false;
    int firewall_run_ = 0;  // counts the runs, so a late result of an earlier one is dropped

    // The widgets, top to bottom: the auto-start check box, the white panel
    // with its rows (address and port, folder, the tab's options,
    // credentials), the button row; then the separator and the wiring.
    void build_ui();
    void build_auto_start_row(QVBoxLayout* layout);
    void build_content(QVBoxLayout* layout);
    void build_panel();
    QHBoxLayout* build_address_row();
    QHBoxLayout* build_folder_row();
    QHBoxLayout* build_credentials_row();
    void build_button_row(QVBoxLayout* layout);
    void build_separator();
    void connect_signals();
    QLabel* plain_label(const QString& text, int fixed_width = 0);
    QFrame* rule();
};

}  // namespace orvalis
