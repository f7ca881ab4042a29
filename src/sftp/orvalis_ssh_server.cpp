#include "sftp/orvalis_ssh_server.h"

#include "sftp/sftp_console_log.h"

namespace orvalis::sftp {
namespace {

// Compares without an early exit, so that the time taken does not tell how
// much of a guess was right.
bool equal_constant_time(std::string_view a, std::string_view b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

OrvalisSSHServer::OrvalisSSHServer(std::string username_, std::string password_, std::filesystem::path root_path_,
                                   SettingsManager& settings_manager_, ShortcutHook shortcut_hook_,
                                   ReceiptListener receipt_listener_, std::string client_address_)
    : username(std::move(username_)),
      password(std::move(password_)),
      root_path(std::move(root_path_)),
      settings_manager(settings_manager_),
      shortcut_hook(std::move(shortcut_hook_)),
      receipt_listener(std::move(receipt_listener_)),
      client_address(std::move(client_address_)) {}

std::string OrvalisSSHServer::get_allowed_auths(std::string_view) const { return "password"; }

bool OrvalisSSHServer::check_auth_password(std::string_view user, std::string_view pass) const {
    const bool user_ok = equal_constant_time(user, username);
    const bool pass_ok = equal_constant_time(pass, password);
    // Stored credentials that are empty never let anyone in: a server
    // started without them (the tab refuses that, other starts may not)
    // would otherwise accept an empty login.
    const bool configured = !username.empty() && !password.empty();
    // The password itself never reaches the log.
    if (configured && user_ok && pass_ok) {
        console_log("인증 성공: " + std::string(user));
        report(activity::LoggedIn{std::string(user), false});
        return true;
    }
    console_log("인증 실패: " + std::string(user));
    // Which of the two was wrong is for the user's eyes, never the client's.
    report(activity::LoginRefused{user_ok ? activity::LoginRefusal::wrong_password
                                          : activity::LoginRefusal::unknown_user,
                                  std::string(user),
                                  {}});
    return false;
}

std::string peer_address(const std::string& peer) {
    const auto colon = peer.rfind(':');
    return colon == std::string::npos ? peer : peer.substr(0, colon);
}

void OrvalisSSHServer::report(activity::EventDetail detail) const {
    if (!events) return;
    events->report(activity::make_event(activity::ServerType::sftp, peer_address(client_address), std::move(detail)));
}

bool OrvalisSSHServer::check_auth_publickey(std::string_view) const { return false; }

ChannelDecision OrvalisSSHServer::check_channel_request(std::string_view kind, int) const {
    return kind == "session" ? ChannelDecision::accept : ChannelDecision::administratively_prohibited;
}

}  // namespace orvalis::sftp
