#pragma once

// Who may log in and which channels a client may open: the policy that the
// SSH transport of one client connection asks for every decision.

#include "activity/event_sink.h"
#include "receive/upload_receipt.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvalis {
class SettingsManager;
}

namespace orvalis::sftp {

// Asks for the first-receipt desktop shortcut: (settings, folder, scope).
using ShortcutHook = std::function<bool(SettingsManager&, const std::string&, const std::string&)>;

// "192.168.0.7" of "192.168.0.7:40001".
std::string peer_address(const std::string& peer);

enum class ChannelDecision { accept, administratively_prohibited };

// One per client connection; the values are those stored in the settings
// when the client connected.
class OrvalisSSHServer {
public:
    OrvalisSSHServer(std::string username, std::string password, std::filesystem::path root_path,
                     SettingsManager& settings_manager, ShortcutHook shortcut_hook = {},
                     ReceiptListener receipt_listener = {}, std::string client_address = {});

    // The only method offered: "password".
    std::string get_allowed_auths(std::string_view user) const;
    // Exact, case-sensitive comparison of both user name and password.
    bool check_auth_password(std::string_view user, std::string_view password) const;
    // Public keys are never accepted.
    bool check_auth_publickey(std::string_view user) const;
    // "session" channels only; any other kind is administratively prohibited.
    ChannelDecision check_channel_request(std::string_view kind, int channel_id) const;

    const std::string username;
    const std::string password;
    const std::filesystem::path root_path;
    SettingsManager& settings_manager;
    const ShortcutHook shortcut_hook;
    // Hears of every completed upload of the session; may be empty.
    const ReceiptListener receipt_listener;
    // "address:port" of the connected client, for log lines.
    const std::string client_address;
    // Where the session's events go (beside its log lines); may be null.
    std::shared_ptr<activity::EventSink> events;
    // An event of this client (its address without the port) to `events`.
    void report(activity::EventDetail detail) const;
};

}  // namespace orvalis::sftp
