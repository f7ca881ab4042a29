#pragma once

// SFTPServerManager: starts and stops the SFTP server, keeps its host key,
// listening socket and accept thread, and records the run state in the
// settings. Every public operation is called on the GUI thread; the accept
// thread reads `running` and `server_socket`; each client connection runs on
// a thread of its own that shares nothing with the manager but the settings
// store.

#include "security/login_penalties.h"
#include "servers/server_manager.h"
#include "sftp/orvalis_ssh_server.h"
#include "sftp/ssh_client_session.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvalis {

class SettingsManager;

namespace sftp {
class HostKey;
class ListeningSocket;
class AcceptThread;
}  // namespace sftp

struct SFTPServerOptions {
    sftp::TransportSettings transport;
    // Address the listener binds; the program listens on all interfaces.
    std::string bind_address = "0.0.0.0";
    // Host key file; empty means the program's default location.
    std::filesystem::path host_key_file;
    // How long one accept waits before the loop looks at `running` again.
    std::chrono::milliseconds accept_timeout{1000};
    // Pause at the end of a start.
    std::chrono::milliseconds settle_time{100};
    // Failed logins per address: the process's table unless replaced (null:
    // no penalties).
    std::shared_ptr<security::LoginPenalties> login_penalties = security::process_login_penalties();
};

class SFTPServerManager : public ServerManager {
public:
    // (settings store, receive folder, scope) -> whether a shortcut was made.
    using ShortcutHook = sftp::ShortcutHook;
    // (use_cache) -> the PC's LAN address as text.
    using LocalIpProvider = std::function<std::string(bool)>;

    explicit SFTPServerManager(SettingsManager& settings_manager, SFTPServerOptions options = {});
    ~SFTPServerManager() override;

    bool start_server() override;
    bool stop_server() override;
    bool is_running() const override;
    // The bound port while running, nullopt while stopped.
    std::optional<int> get_port() const override;
    void set_receipt_listener(ReceiptListener listener) override;
    void set_event_sink(std::shared_ptr<activity::EventSink> sink) override;

    // The listening socket and the accept thread stand behind the run flag;
    // the tray counts a claim as backed only while that thread runs.
    Observation observe() const override;
    void reset() override;
    void clear_running() override;

    // The fingerprint of the host key file, once there is one.
    std::string key_fingerprint() const override;

    // <roaming application data>/OrvalisScanUtility/sftp_host_key.pem
    static std::filesystem::path default_host_key_file();

    SettingsManager& settings_manager;
    // The one answer to whether the server runs.
    std::atomic<bool> running{false};
    // The listening socket; the accept loop reads it anew for every accept.
    std::atomic<std::shared_ptr<sftp::ListeningSocket>> server_socket;
    // The accept thread of the last start.
    std::shared_ptr<sftp::AcceptThread> server_thread;
    // The host key in memory; absent until the first start.
    std::shared_ptr<const sftp::HostKey> host_key;

    // First-receipt shortcut, called at start (scope "sftp") and at the
    // first write of each SFTP session (scope "global"); ensure_shortcut_once
    // unless replaced.
    ShortcutHook shortcut_hook;
    // Address for the start-up log lines; get_local_ip unless replaced.
    LocalIpProvider local_ip_provider;

    SFTPServerOptions options;

private:
    void _generate_host_key();
    void _generate_new_key(const std::filesystem::path& key_file);
    // Accepts on `socket` until the server stops or another start replaces
    // the socket; every session tells `receipts` of its uploads.
    void _server_loop(std::shared_ptr<const sftp::HostKey> key, std::shared_ptr<sftp::ListeningSocket> socket,
                      ReceiptListener receipts, std::shared_ptr<activity::EventSink> events);
    // The server's own event (no device) to the event sink, if there is one.
    void report(activity::EventDetail detail) const;
    void record_state_at_start();
    void record_state_at_stop();

    // Kept besides `server_thread`, which outside code may drop, so that the
    // destructor can always wait for the accept loop.
    std::shared_ptr<sftp::AcceptThread> accept_thread_;
    // Handed to the accept loop by every start.
    ReceiptListener receipt_listener_;
    std::shared_ptr<activity::EventSink> event_sink_;
};

}  // namespace orvalis
