#pragma once

// What the FTP and FTPS server managers share: the run flag, the server
// object and its thread, the stop sequence, the port query and the run-state
// records in the settings. Every operation is called on the GUI thread; the
// server thread only clears `running` when its loop fails.

#include "activity/event_sink.h"
#include "config/settings_manager.h"
#include "ftp/ftp_server_thread.h"
#include "security/login_penalties.h"
#include "log/logger.h"
#include "servers/server_manager.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace orvalis {

namespace ftp {
class FTPServer;
class LoginPolicy;
}  // namespace ftp

class FtpManagerBase : public ServerManager {
public:
    struct Identity {
        std::string section;      // "ftp"
        std::string display;      // "FTP"
        int tab_index;            // 0
        std::string thread_name;  // "FTP-Server-Thread"
        std::string logger_name;  // "ftp_server"
        std::string square;       // "🟦"
        activity::ServerType server;  // activity::ServerType::ftp
    };

    FtpManagerBase(SettingsManager& settings, Identity identity);
    ~FtpManagerBase() override;

    // The start as the FTP managers take it. Every caller passes
    // `auto_find_port` false: the stored port is used unchanged, and an
    // occupied port is a failure.
    virtual bool start_server(bool auto_find_port) = 0;
    bool start_server() override { return start_server(false); }
    bool stop_server() override;
    bool is_running() const override { return running.load(); }
    // The bound port while running, nothing while stopped.
    std::optional<int> get_port() const override;
    void set_receipt_listener(ReceiptListener listener) override;
    void set_event_sink(std::shared_ptr<activity::EventSink> sink) override;

    Observation observe() const override;
    void reset() override;
    void clear_running() override;

    SettingsManager& settings_manager;
    // Written by the GUI thread and, on a loop error, by the server thread.
    std::atomic<bool> running{false};
    std::shared_ptr<ftp::FTPServer> server;
    std::shared_ptr<FtpServerThread> server_thread;
    // Failed logins per address; the process's table unless replaced
    // before a start (null: no penalties).
    std::shared_ptr<security::LoginPenalties> login_penalties = security::process_login_penalties();

protected:
    // The engine's view of `login_penalties` for a new start (null when there is none).
    std::shared_ptr<ftp::LoginPolicy> login_policy() const;
    // Creates the receive folder and asks for the start-up shortcut; false
    // (after the log line) when the folder cannot be made.
    bool prepare_folder(const std::string& folder, bool fix_permissions);
    // Binds `srv` on 0.0.0.0 and the port; false after the log lines of
    // the failure.
    virtual bool listen(ftp::FTPServer& srv, int port) = 0;
    // Starts the server thread with `srv` and sets `running`.
    void launch(std::shared_ptr<ftp::FTPServer> srv);
    void record_run_state_at_start();
    void record_run_state_at_stop();
    // The configured port, or nothing when it is not an integer.
    std::optional<int> configured_port() const;
    virtual std::string stopped_line() const;
    // The server's own event (no device) to the event sink, if there is one.
    void report(activity::EventDetail detail) const;
    // Reports the failed start with `reason` (start_failure.h); returns false.
    bool start_failed(std::string reason) const;
    // The reason of a listen() that failed with `code` on `port`.
    static std::string listen_failure(const std::error_code& code, int port);

    const Identity id_;
    Logger log_;
    // Handed to the sessions by every start.
    ReceiptListener receipt_listener_;
    std::shared_ptr<activity::EventSink> event_sink_;
};

// Text of an exception for log lines; the type name for the "type" line.
std::string describe_error_type(const std::exception& e);

}  // namespace orvalis
