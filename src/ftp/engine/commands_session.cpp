// The commands of login and of the session's state: USER, PASS, QUIT, NOOP,
// SYST and STAT.

#include "authorizer.h"
#include "detail/command_helpers.h"
#include "detail/connection.h"
#include "platform/utf8_path.h"

#include <filesystem>
#include <utility>

namespace orvalis::ftp {

using detail::strip_list_options;

namespace {

namespace fs = std::filesystem;

}  // namespace

// ---------------------------------------------------------------------------
// Login

void Connection::cmd_USER(const std::string& arg, const std::string&) {
    if (authenticated_) {
        reply(530, "Can't change user while logged in.");
        return;
    }
    if (arg.empty()) {
        reply(501, "Syntax error: USER needs a name.");
        return;
    }
    // The name is only remembered here, not checked, and a second USER before PASS simply replaces
    // it.
    username_ = arg;
    // The same answer for every name, so that names can't be probed.
    reply(331, "Username ok, send password.");
}

// Only success and protocol errors are answered here. A refused login just sets after_, and
// after_command() then has answer_failed_login() wait, send the 530 and, at max_login_attempts,
// close. The password arrives as the client's raw bytes, since admit() skips decoding for PASS.
void Connection::cmd_PASS(const std::string& arg, const std::string&) {
    if (authenticated_) {
        reply(503, "User already authenticated.");
        return;
    }
    // A refused login clears username_, so each new try has to start with USER again.
    if (username_.empty()) {
        reply(503, "Login with USER first.");
        return;
    }
    auto& auth = *config_->authorizer;
    LoginPolicy* const policy = config_->login_policy.get();
    if (policy != nullptr) {
        // An address that failed too often is refused without its password
        // being checked, so guesses made during the penalty tell nothing;
        // they count against this session's tries but not towards the
        // address's next penalty.
        const auto wait = policy->refused_for(remote_ip_);
        if (wait > std::chrono::milliseconds::zero()) {
            ++failed_logins_;
            // Rounded up, so the client is never told to come back too early: 1200 ms left becomes
            // 2 s, and 1 ms becomes 1 s.
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
            log_->debug("Login of user {} from {}:{} refused unchecked: {} s of its address's penalty left",
                        log_safe(username_), remote_ip_, remote_port_, seconds);
            auto event = session_event(SessionEvent::Kind::login_refused);
            event.user = username_;
            event.refusal = SessionEvent::Refusal::penalty_hold;
            event.retry_after = std::chrono::seconds(seconds);
            report(event);
            // answer_failed_login() sends this in place of its standard text and then clears it,
            // so it serves for one refusal only.
            login_failure_text_ = "Too many failed logins from your address; try again in " +
                                  std::to_string(seconds) + " s.";
            // Takes the name and empties username_ in one step, as the hook still needs the name
            // afterwards.
            const std::string user = std::exchange(username_, std::string());
            call_hook("on_login_failed", [&] { handler_->on_login_failed(user, arg); });
            after_ = After::failed_login;
            return;
        }
    }
    bool ok = false;
    // An exception from the authorizer leaves ok false and so counts as a failed login, with its
    // pause and counters. Left to handle_line(), it would be answered with 451 and not counted.
    try {
        ok = auth.validate_authentication(username_, arg, *handler_);
    } catch (const std::exception& e) {
        log_->error("Authorizer failed for user {}: {}", log_safe(username_), log_safe(e.what()));
    }
    if (ok) {
        const std::string home = auth.get_home_dir(username_);
        std::error_code ec;
        // With ec passed, is_directory() returns false on an error instead of throwing, so a home
        // that can't be examined is refused like a missing one.
        if (home.empty() || !fs::is_directory(platform::utf8_path(home), ec)) {
            log_->error("Home folder of {} is missing: {}", log_safe(username_), home);
            reply(530, "Home folder not available.");
            return;
        }
        // Built before authenticated_ is set: if the factory throws, handle_line() answers 451 and
        // the session is still not logged in.
        fs_ = config_->filesystem_factory ? config_->filesystem_factory(home, *handler_)
                                          : std::make_unique<AbstractedFS>(home, handler_.get());
        authenticated_ = true;
        failed_logins_ = 0;
        if (policy != nullptr) {
            policy->login_succeeded(remote_ip_);
        }
        log_->info("User {} logged in from {}:{}", log_safe(username_), remote_ip_, remote_port_);
        auto event = session_event(SessionEvent::Kind::logged_in);
        event.user = username_;
        report(event);
        // Sent before the hook runs, so anything on_login() sends comes after the 230.
        reply(230, auth.get_msg_login(username_));
        call_hook("on_login", [&] { handler_->on_login(username_); });
        return;
    }
    ++failed_logins_;
    log_->info("Failed login of user {} from {}:{}", log_safe(username_), remote_ip_, remote_port_);
    {
        // Which of the two was wrong is the server's to know, never the
        // client's: the reply stays the same.
        auto event = session_event(SessionEvent::Kind::login_refused);
        event.user = username_;
        // The order matters: a configured anonymous user counts as a wrong password, and
        // anonymous_refused is reported only when the authorizer has no such user.
        event.refusal = auth.has_user(username_)               ? SessionEvent::Refusal::wrong_password
                        : username_ == Authorizer::kAnonymousUser ? SessionEvent::Refusal::anonymous_refused
                                                                : SessionEvent::Refusal::unknown_user;
        report(event);
    }
    if (policy != nullptr) {
        if (const auto penalty = policy->login_failed(remote_ip_); penalty > std::chrono::milliseconds::zero()) {
            log_->warn("Too many failed logins from {}: its logins are refused for {} s",
                       remote_ip_, std::chrono::ceil<std::chrono::seconds>(penalty).count());
        }
    }
    // Copied first, because username_ is already empty when the hook runs.
    const std::string user = username_;
    username_.clear();
    call_hook("on_login_failed", [&] { handler_->on_login_failed(user, arg); });
    after_ = After::failed_login;
}

// Also works before login, with the plain farewell and no on_logout(). During a transfer run()
// holds QUIT back until the transfer has ended.
void Connection::cmd_QUIT(const std::string&, const std::string&) {
    std::string msg = "Goodbye.";
    if (authenticated_) {
        msg = config_->authorizer->get_msg_quit(username_);
        call_hook("on_logout", [&] { handler_->on_logout(username_); });
    }
    reply(221, msg);
    // Only marks the session as closing: run() leaves its loop and end_session() flushes the 221
    // before shutting the connection down.
    after_ = After::close;
}

// ---------------------------------------------------------------------------
// Information

void Connection::cmd_NOOP(const std::string&, const std::string&) { reply(200, "NOOP ok."); }

void Connection::cmd_SYST(const std::string&, const std::string&) { reply(215, "UNIX Type: L8"); }

// Without an argument it reports on the session, and on a running transfer too, as run() serves
// STAT meanwhile. With a path it sends a listing over the control connection, so no PORT or PASV
// is needed.
void Connection::cmd_STAT(const std::string& arg, const std::string&) {
    if (arg.empty()) {
        std::vector<std::string> lines = {"Connected to: " + local_ip_ + ":" + std::to_string(local_port_),
                                          "Logged in as: " + username_,
                                          std::string("TYPE: ") + (ascii_ ? "ASCII" : "Binary") +
                                              "; STRUcture: File; MODE: Stream"};
        if (transfer_active_) {
            const char* what = transfer_kind_ == detail::TransferJob::Kind::stor   ? "Receiving"
                               : transfer_kind_ == detail::TransferJob::Kind::retr ? "Sending"
                                                                                   : "Listing";
            lines.push_back(std::string(what) + " " + fs_->fs2ftp(transfer_path_) + ": " +
                            std::to_string(transferred_.load()) + " bytes transferred");
        } else {
            lines.push_back("Data connection closed.");
        }
        reply_multi(211, "FTP server status:", lines, "End of status.");
        return;
    }
    auto local = resolve_path(strip_list_options(arg), 'l');
    if (!local) {
        return;
    }
    bool ok = false;
    // Success is told by ok and not by the text: an empty text with ok set gives a reply with no
    // lines in between.
    const std::string text = build_listing(*local, 0, ok);
    if (!ok) {
        reply(550, "No such file or folder.");
        return;
    }
    std::vector<std::string> lines;
    std::string_view rest = text;
    // Split here because reply_multi() ends each line itself and would turn line breaks inside one
    // into spaces. "a\r\nb\r\n" gives "a" and "b" with no empty line at the end; a last line
    // without CRLF is taken whole, as substr() accepts npos as its length.
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        lines.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    }
    reply_multi(213, "Status of " + arg + ":", lines, "End of status.");
}

}  // namespace orvalis::ftp
