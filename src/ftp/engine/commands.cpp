// The command table and the commands of a control connection.

#include "authorizer.h"
#include "detail/connection.h"
#include "listing.h"
#include "platform/real_path.h"
#include "platform/utf8_path.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <utility>

namespace orvalis::ftp {

using detail::tcp;

namespace detail {

// How a command's argument names a path.
enum class PathArg {
    none,      // no path (or the command parses its argument itself)
    required,  // the argument is a path
    optional,  // a path, or the current folder when empty
    listing,   // like optional, after dropping "-l"-style options
};

struct CommandSpec {
    std::string_view verb;
    void (Connection::*run)(const std::string& arg, const std::string& path);
    bool needs_login;
    char perm;  // permission letter checked on the path (0: none)
    PathArg path;
    bool writes;                // changes the disk
    bool needs_protected_data;  // refused until PROT P when TLS is required on data
    bool needs_secure_control;  // refused until AUTH when TLS is required on control
    std::string_view help;
};

// Sorted by verb, for the binary search in find_command().
constexpr std::array kCommands = {
    CommandSpec{"ABOR", &Connection::cmd_ABOR, true, 0, PathArg::none, false, false, false, "Syntax: ABOR"},
    CommandSpec{"ALLO", &Connection::cmd_ALLO, true, 0, PathArg::none, false, false, false, "Syntax: ALLO <bytes>"},
    CommandSpec{"APPE", &Connection::cmd_APPE, true, 'a', PathArg::required, true, false, false, "Syntax: APPE <file>"},
    CommandSpec{"AUTH", &Connection::cmd_AUTH, false, 0, PathArg::none, false, false, false, "Syntax: AUTH TLS|SSL"},
    CommandSpec{"CCC", &Connection::cmd_CCC, true, 0, PathArg::none, false, false, false, "Syntax: CCC"},
    CommandSpec{"CDUP", &Connection::cmd_CDUP, true, 'e', PathArg::none, false, false, false, "Syntax: CDUP"},
    CommandSpec{"CWD", &Connection::cmd_CWD, true, 'e', PathArg::optional, false, false, false, "Syntax: CWD <dir>"},
    CommandSpec{"DELE", &Connection::cmd_DELE, true, 'd', PathArg::required, true, false, false, "Syntax: DELE <file>"},
    CommandSpec{"EPRT", &Connection::cmd_EPRT, true, 0, PathArg::none, false, true, false, "Syntax: EPRT |proto|addr|port|"},
    CommandSpec{"EPSV", &Connection::cmd_EPSV, true, 0, PathArg::none, false, true, false, "Syntax: EPSV [ALL]"},
    CommandSpec{"FEAT", &Connection::cmd_FEAT, false, 0, PathArg::none, false, false, false, "Syntax: FEAT"},
    CommandSpec{"HELP", &Connection::cmd_HELP, false, 0, PathArg::none, false, false, false, "Syntax: HELP [<command>]"},
    CommandSpec{"LIST", &Connection::cmd_LIST, true, 'l', PathArg::listing, false, false, false, "Syntax: LIST [<path>]"},
    CommandSpec{"MDTM", &Connection::cmd_MDTM, true, 'l', PathArg::required, false, false, false, "Syntax: MDTM <file>"},
    CommandSpec{"MFMT", &Connection::cmd_MFMT, true, 0, PathArg::none, true, false, false, "Syntax: MFMT <time> <file>"},
    CommandSpec{"MKD", &Connection::cmd_MKD, true, 'm', PathArg::required, true, false, false, "Syntax: MKD <dir>"},
    CommandSpec{"MLSD", &Connection::cmd_MLSD, true, 'l', PathArg::optional, false, false, false, "Syntax: MLSD [<dir>]"},
    CommandSpec{"MLST", &Connection::cmd_MLST, true, 'l', PathArg::optional, false, false, false, "Syntax: MLST [<path>]"},
    CommandSpec{"MODE", &Connection::cmd_MODE, true, 0, PathArg::none, false, false, false, "Syntax: MODE S"},
    CommandSpec{"NLST", &Connection::cmd_NLST, true, 'l', PathArg::listing, false, false, false, "Syntax: NLST [<path>]"},
    CommandSpec{"NOOP", &Connection::cmd_NOOP, false, 0, PathArg::none, false, false, false, "Syntax: NOOP"},
    CommandSpec{"OPTS", &Connection::cmd_OPTS, false, 0, PathArg::none, false, false, false, "Syntax: OPTS <option>"},
    CommandSpec{"PASS", &Connection::cmd_PASS, false, 0, PathArg::none, false, false, true, "Syntax: PASS <password>"},
    CommandSpec{"PASV", &Connection::cmd_PASV, true, 0, PathArg::none, false, true, false, "Syntax: PASV"},
    CommandSpec{"PBSZ", &Connection::cmd_PBSZ, false, 0, PathArg::none, false, false, false, "Syntax: PBSZ 0"},
    CommandSpec{"PORT", &Connection::cmd_PORT, true, 0, PathArg::none, false, true, false, "Syntax: PORT h1,h2,h3,h4,p1,p2"},
    CommandSpec{"PROT", &Connection::cmd_PROT, false, 0, PathArg::none, false, false, false, "Syntax: PROT C|P"},
    CommandSpec{"PWD", &Connection::cmd_PWD, true, 0, PathArg::none, false, false, false, "Syntax: PWD"},
    CommandSpec{"QUIT", &Connection::cmd_QUIT, false, 0, PathArg::none, false, false, false, "Syntax: QUIT"},
    CommandSpec{"REST", &Connection::cmd_REST, true, 0, PathArg::none, false, false, false, "Syntax: REST <offset>"},
    CommandSpec{"RETR", &Connection::cmd_RETR, true, 'r', PathArg::required, false, false, false, "Syntax: RETR <file>"},
    CommandSpec{"RMD", &Connection::cmd_RMD, true, 'd', PathArg::required, true, false, false, "Syntax: RMD <dir>"},
    CommandSpec{"RNFR", &Connection::cmd_RNFR, true, 'f', PathArg::required, true, false, false, "Syntax: RNFR <path>"},
    CommandSpec{"RNTO", &Connection::cmd_RNTO, true, 'f', PathArg::required, true, false, false, "Syntax: RNTO <path>"},
    CommandSpec{"SITE", &Connection::cmd_SITE, true, 0, PathArg::none, false, false, false, "Syntax: SITE CHMOD|HELP"},
    CommandSpec{"SIZE", &Connection::cmd_SIZE, true, 'l', PathArg::required, false, false, false, "Syntax: SIZE <file>"},
    CommandSpec{"STAT", &Connection::cmd_STAT, true, 0, PathArg::none, false, false, false, "Syntax: STAT [<path>]"},
    CommandSpec{"STOR", &Connection::cmd_STOR, true, 'w', PathArg::required, true, false, false, "Syntax: STOR <file>"},
    CommandSpec{"STOU", &Connection::cmd_STOU, true, 0, PathArg::none, true, false, false, "Syntax: STOU"},
    CommandSpec{"STRU", &Connection::cmd_STRU, true, 0, PathArg::none, false, false, false, "Syntax: STRU F"},
    CommandSpec{"SYST", &Connection::cmd_SYST, false, 0, PathArg::none, false, false, false, "Syntax: SYST"},
    CommandSpec{"TYPE", &Connection::cmd_TYPE, true, 0, PathArg::none, false, false, false, "Syntax: TYPE A|I"},
    CommandSpec{"USER", &Connection::cmd_USER, false, 0, PathArg::none, false, false, true, "Syntax: USER <name>"},
    CommandSpec{"XCUP", &Connection::cmd_CDUP, true, 'e', PathArg::none, false, false, false, "Syntax: XCUP"},
    CommandSpec{"XCWD", &Connection::cmd_CWD, true, 'e', PathArg::optional, false, false, false, "Syntax: XCWD <dir>"},
    CommandSpec{"XMKD", &Connection::cmd_MKD, true, 'm', PathArg::required, true, false, false, "Syntax: XMKD <dir>"},
    CommandSpec{"XPWD", &Connection::cmd_PWD, true, 0, PathArg::none, false, false, false, "Syntax: XPWD"},
    CommandSpec{"XRMD", &Connection::cmd_RMD, true, 'd', PathArg::required, true, false, false, "Syntax: XRMD <dir>"},
};

constexpr bool commands_sorted() {
    for (std::size_t i = 1; i < kCommands.size(); ++i) {
        if (!(kCommands[i - 1].verb < kCommands[i].verb)) {
            return false;
        }
    }
    return true;
}
static_assert(commands_sorted(), "kCommands must stay sorted by verb");

const CommandSpec* find_command(std::string_view verb) {
    auto it = std::lower_bound(kCommands.begin(), kCommands.end(), verb,
                               [](const CommandSpec& command, std::string_view v) { return command.verb < v; });
    return it != kCommands.end() && it->verb == verb ? &*it : nullptr;
}

}  // namespace detail

namespace {

namespace fs = std::filesystem;

std::string error_text(const std::exception& e) {
    if (auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) {
        return fe->code().message();
    }
    if (auto* se = dynamic_cast<const std::system_error*>(&e)) {
        return se->code().message();
    }
    return e.what();
}

// Drops leading "-la"-style options of LIST/NLST.
std::string strip_list_options(const std::string& arg) {
    std::string_view rest = arg;
    while (!rest.empty() && rest.front() == '-') {
        const auto space = rest.find(' ');
        if (space == std::string_view::npos) {
            return {};
        }
        rest.remove_prefix(space + 1);
        while (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
    }
    return std::string(rest);
}

std::optional<unsigned long long> parse_number(std::string_view s) {
    unsigned long long v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) {
        return std::nullopt;
    }
    return v;
}

std::string basename_of(const std::string& path) {
    return platform::utf8_generic_text(platform::utf8_path(path).filename());
}

// Creates the temporary file of a new upload, never over an existing file.
std::unique_ptr<detail::File> open_part(PartFile& part, std::error_code& ec) {
    std::unique_ptr<detail::File> file;
    ec = part.create([&](const std::string& temporary) {
        std::error_code open_ec;
        file = detail::File::open(temporary, detail::File::Mode::exclusive, 0, open_ec);
        return open_ec;
    });
    return file;
}

// The name the file system gives the end of `local_path` once it is
// resolved: on Windows the long name behind a short (8.3) one.
std::string real_file_name(const std::string& local_path) {
    const auto real = platform::real_path(platform::utf8_path(local_path));
    return real ? platform::utf8_generic_text(real->filename()) : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// The gate

std::optional<std::string> Connection::resolve_path(const std::string& ftp_path, char perm) {
    const std::string local = fs_->ftp2fs(ftp_path);
    // Confinement: nothing outside the home folder is ever touched.
    if (!fs_->validpath(local)) {
        log_->warn("{}:{} refused path outside home: {}", remote_ip_, remote_port_, log_safe(ftp_path));
        reply(550, "\"" + quote_path(ftp_path) + "\": no such file or folder (outside the home folder).");
        return std::nullopt;
    }
    // The temporary files of uploads are the server's own: no client may
    // name one, by any spelling, nor store a file of that form.
    if (names_upload_temporary(fs_->ftpnorm(ftp_path)) || is_upload_temporary_name(real_file_name(local))) {
        log_->warn("{}:{} refused a name reserved for uploads in progress: {}", remote_ip_, remote_port_,
                   log_safe(ftp_path));
        reply(550, "\"" + quote_path(ftp_path) + "\": the name is reserved for uploads in progress.");
        return std::nullopt;
    }
    if (perm != 0 && !server_.config->authorizer->has_perm(username_, perm, local)) {
        reply(550, "Not enough privileges.");
        return std::nullopt;
    }
    return local;
}

void Connection::dispatch(const std::string& verb, const std::string& arg) {
    using detail::PathArg;
    const detail::CommandSpec* command = detail::find_command(verb);
    if (!command) {
        reply(500, "Command \"" + verb.substr(0, 16) + "\" not understood.");
        return;
    }
    if (command->needs_secure_control && security_->control_required() && !security_->control_protected()) {
        reply(550, "SSL/TLS required on the control channel.");
        return;
    }
    if (command->needs_login && !authenticated_) {
        reply(530, "Log in with USER and PASS first.");
        return;
    }
    if (command->needs_protected_data && security_->data_required() && !security_->data_protected()) {
        reply(521, "SSL/TLS required on the data channel: send PBSZ 0 and PROT P first.");
        return;
    }
    // RNTO must follow RNFR at once. A REST offset waits for the next
    // RETR or STOR (clients send PASV or TYPE in between).
    if (verb != "RNTO" && verb != "RNFR") {
        rnfr_.clear();
    }
    if (verb == "APPE" || verb == "STOU") {
        rest_ = 0;
    }
    std::string local;
    if (command->path != PathArg::none) {
        std::string ftp_path = command->path == PathArg::listing ? strip_list_options(arg) : arg;
        if (ftp_path.empty()) {
            if (command->path == PathArg::required) {
                reply(501, "Syntax error: command needs an argument.");
                return;
            }
            ftp_path = verb == "CWD" || verb == "XCWD" ? "/" : fs_->cwd();
        }
        auto resolved = resolve_path(ftp_path, command->perm);
        if (!resolved) {
            return;
        }
        local = std::move(*resolved);
    }
    (this->*command->run)(arg, local);
}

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
    username_ = arg;
    // The same answer for every name, so that names can't be probed.
    reply(331, "Username ok, send password.");
}

void Connection::cmd_PASS(const std::string& arg, const std::string&) {
    if (authenticated_) {
        reply(503, "User already authenticated.");
        return;
    }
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
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
            log_->debug("Login of user {} from {}:{} refused unchecked: {} s of its address's penalty left",
                        log_safe(username_), remote_ip_, remote_port_, seconds);
            login_failure_text_ = "Too many failed logins from your address; try again in " +
                                  std::to_string(seconds) + " s.";
            const std::string user = std::exchange(username_, std::string());
            call_hook("on_login_failed", [&] { handler_->on_login_failed(user, arg); });
            after_ = After::failed_login;
            return;
        }
    }
    bool ok = false;
    try {
        ok = auth.validate_authentication(username_, arg, *handler_);
    } catch (const std::exception& e) {
        log_->error("Authorizer failed for user {}: {}", log_safe(username_), log_safe(e.what()));
    }
    if (ok) {
        const std::string home = auth.get_home_dir(username_);
        std::error_code ec;
        if (home.empty() || !fs::is_directory(platform::utf8_path(home), ec)) {
            log_->error("Home folder of {} is missing: {}", log_safe(username_), home);
            reply(530, "Home folder not available.");
            return;
        }
        fs_ = config_->filesystem_factory ? config_->filesystem_factory(home, *handler_)
                                          : std::make_unique<AbstractedFS>(home, handler_.get());
        authenticated_ = true;
        failed_logins_ = 0;
        if (policy != nullptr) {
            policy->login_succeeded(remote_ip_);
        }
        log_->info("User {} logged in from {}:{}", log_safe(username_), remote_ip_, remote_port_);
        reply(230, auth.get_msg_login(username_));
        call_hook("on_login", [&] { handler_->on_login(username_); });
        return;
    }
    ++failed_logins_;
    log_->info("Failed login of user {} from {}:{}", log_safe(username_), remote_ip_, remote_port_);
    if (policy != nullptr) {
        if (const auto penalty = policy->login_failed(remote_ip_); penalty > std::chrono::milliseconds::zero()) {
            log_->warn("Too many failed logins from {}: its logins are refused for {} s",
                       remote_ip_, std::chrono::ceil<std::chrono::seconds>(penalty).count());
        }
    }
    const std::string user = username_;
    username_.clear();
    call_hook("on_login_failed", [&] { handler_->on_login_failed(user, arg); });
    after_ = After::failed_login;
}

void Connection::cmd_QUIT(const std::string&, const std::string&) {
    std::string msg = "Goodbye.";
    if (authenticated_) {
        msg = config_->authorizer->get_msg_quit(username_);
        call_hook("on_logout", [&] { handler_->on_logout(username_); });
    }
    reply(221, msg);
    after_ = After::close;
}

// ---------------------------------------------------------------------------
// Information

void Connection::cmd_NOOP(const std::string&, const std::string&) { reply(200, "NOOP ok."); }

void Connection::cmd_SYST(const std::string&, const std::string&) { reply(215, "UNIX Type: L8"); }

void Connection::cmd_FEAT(const std::string&, const std::string&) {
    std::vector<std::string> lines = {"EPRT", "EPSV", "MDTM", "MFMT", "MLST type*;size*;modify*;perm*;unique*;",
                                      "REST STREAM", "SIZE", "TVFS", "UTF8"};
    security_->add_features(lines);
    std::sort(lines.begin(), lines.end());
    reply_multi(211, "Features supported:", lines, "End");
}

void Connection::cmd_OPTS(const std::string& arg, const std::string&) {
    std::string upper = arg;
    for (auto& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (upper == "UTF8 ON" || upper == "UTF8" || upper == "UTF-8 ON") {
        reply(200, "Always in UTF8 mode.");
    } else if (upper == "UTF8 OFF") {
        reply(200, "UTF8 mode stays on; CP949 names are understood too.");
    } else if (upper.rfind("MLST", 0) == 0) {
        reply(200, "MLST OPTS type;size;modify;perm;unique;");
    } else {
        reply(501, "Invalid OPTS argument.");
    }
}

void Connection::cmd_HELP(const std::string& arg, const std::string&) {
    if (!arg.empty()) {
        std::string verb = arg;
        for (auto& c : verb) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (const auto* command = detail::find_command(verb)) {
            reply(214, command->help);
        } else {
            reply(501, "Unrecognized command.");
        }
        return;
    }
    std::vector<std::string> lines;
    std::string line;
    for (const auto& command : detail::kCommands) {
        line += std::string(command.verb) + " ";
        if (line.size() > 60) {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    reply_multi(214, "The following commands are recognized:", lines, "Help command successful.");
}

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
    const std::string text = build_listing(*local, 0, ok);
    if (!ok) {
        reply(550, "No such file or folder.");
        return;
    }
    std::vector<std::string> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        lines.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    }
    reply_multi(213, "Status of " + arg + ":", lines, "End of status.");
}

// ---------------------------------------------------------------------------
// Transfer parameters

void Connection::cmd_TYPE(const std::string& arg, const std::string&) {
    // "A", "A N", "I", "L 8", "L8"; the type only changes what is reported:
    // files are always moved byte for byte.
    std::string t;
    for (char c : arg) {
        if (c != ' ') {
            t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    if (t == "A" || t == "AN") {
        ascii_ = true;
        reply(200, "Type set to: ASCII.");
    } else if (t == "I" || t == "L8") {
        ascii_ = false;
        reply(200, "Type set to: Binary.");
    } else {
        reply(504, "Unsupported type \"" + arg + "\".");
    }
}

void Connection::cmd_MODE(const std::string& arg, const std::string&) {
    if (arg == "S" || arg == "s") {
        reply(200, "Transfer mode set to: S.");
    } else {
        reply(504, "Unimplemented MODE type.");
    }
}

void Connection::cmd_STRU(const std::string& arg, const std::string&) {
    if (arg == "F" || arg == "f") {
        reply(200, "File transfer structure set to: F.");
    } else {
        reply(504, "Unimplemented STRU type.");
    }
}

void Connection::cmd_ALLO(const std::string&, const std::string&) {
    reply(202, "No storage allocation necessary.");
}

void Connection::cmd_REST(const std::string& arg, const std::string&) {
    auto offset = parse_number(arg);
    if (!offset) {
        reply(501, "Invalid restart point.");
        return;
    }
    rest_ = *offset;
    reply(350, "Restarting at position " + std::to_string(rest_) + ".");
}

// ---------------------------------------------------------------------------
// Data connection set-up

void Connection::cmd_PORT(const std::string& arg, const std::string&) {
    if (epsv_all_) {
        reply(501, "PORT not allowed after EPSV ALL.");
        return;
    }
    std::array<unsigned, 6> v{};
    std::size_t i = 0;
    std::string_view rest = arg;
    while (i < 6) {
        const auto comma = rest.find(',');
        auto n = parse_number(rest.substr(0, comma));
        if (!n || *n > 255) {
            break;
        }
        v[i++] = static_cast<unsigned>(*n);
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    if (i != 6 || rest.find(',') != std::string_view::npos) {
        reply(501, "Invalid PORT format.");
        return;
    }
    const asio::ip::address_v4 addr({static_cast<unsigned char>(v[0]), static_cast<unsigned char>(v[1]),
                                     static_cast<unsigned char>(v[2]), static_cast<unsigned char>(v[3])});
    const auto port = static_cast<std::uint16_t>(v[4] * 256 + v[5]);
    // Active connections go only to the client itself (no bounce attacks)
    // and never to a privileged port.
    if (!config_->permit_foreign_addresses && asio::ip::address(addr) != remote_addr_) {
        log_->warn("{}:{} PORT to foreign address {} refused", remote_ip_, remote_port_, addr.to_string());
        reply(501, "Rejected data connection to foreign address.");
        return;
    }
    if (!config_->permit_privileged_ports && port < 1024) {
        reply(501, "Rejected data connection to a privileged port.");
        return;
    }
    reset_data_setup();
    active_endpoint_ = tcp::endpoint(addr, port);
    setup_ = DataSetup::active;
    reply(200, "Active data connection established.");
}

void Connection::cmd_EPRT(const std::string& arg, const std::string&) {
    if (epsv_all_) {
        reply(501, "EPRT not allowed after EPSV ALL.");
        return;
    }
    if (arg.size() < 7) {
        reply(501, "Invalid EPRT format.");
        return;
    }
    const char d = arg[0];
    std::vector<std::string> parts;
    std::string cur;
    for (std::size_t i = 1; i < arg.size(); ++i) {
        if (arg[i] == d) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += arg[i];
        }
    }
    if (parts.size() != 3 || !cur.empty()) {
        reply(501, "Invalid EPRT format.");
        return;
    }
    std::error_code ec;
    const auto addr = asio::ip::make_address(parts[1], ec);
    const auto port = parse_number(parts[2]);
    if (ec || !port || *port == 0 || *port > 65535) {
        reply(501, "Invalid EPRT address or port.");
        return;
    }
    if ((parts[0] != "1" && parts[0] != "2") || (parts[0] == "1") != addr.is_v4()) {
        reply(522, "Network protocol not supported, use (1,2).");
        return;
    }
    if (!config_->permit_foreign_addresses && addr != remote_addr_) {
        log_->warn("{}:{} EPRT to foreign address {} refused", remote_ip_, remote_port_, addr.to_string());
        reply(501, "Rejected data connection to foreign address.");
        return;
    }
    if (!config_->permit_privileged_ports && *port < 1024) {
        reply(501, "Rejected data connection to a privileged port.");
        return;
    }
    reset_data_setup();
    active_endpoint_ = tcp::endpoint(addr, static_cast<std::uint16_t>(*port));
    setup_ = DataSetup::active;
    reply(200, "Active data connection established.");
}

void Connection::cmd_PASV(const std::string& arg, const std::string&) { handler_->ftp_PASV(arg); }

void Connection::cmd_EPSV(const std::string& arg, const std::string&) {
    std::string upper = arg;
    for (auto& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (upper == "ALL") {
        epsv_all_ = true;
        reply(200, "EPSV ALL command successful.");
        return;
    }
    // The protocol a client names must be the one it is connected with: a
    // passive port is opened only on the control connection's address.
    const char* own = local_addr_.is_v4() ? "1" : "2";
    if (!upper.empty() && upper != own) {
        reply(522, std::string("Network protocol not supported, use (") + own + ").");
        return;
    }
    handler_->ftp_EPSV(arg);
}

void Connection::cmd_ABOR(const std::string&, const std::string&) {
    if (transfer_active_) {
        abort_requested_ = true;
        close_active_data();
        reset_data_setup();
        reply(426, "Transfer aborted.");
        reply(226, "ABOR command successful.");
        return;
    }
    if (has_data_setup()) {
        reset_data_setup();
        reply(225, "ABOR command successful; data channel closed.");
        return;
    }
    reply(225, "No transfer to abort.");
}

// ---------------------------------------------------------------------------
// Transfers

void Connection::cmd_RETR(const std::string&, const std::string& path) { handler_->ftp_RETR(path); }

void Connection::cmd_STOR(const std::string&, const std::string& path) {
    handler_->ftp_STOR(path, rest_ > 0 ? "r+" : "w");
}

void Connection::cmd_APPE(const std::string&, const std::string& path) { handler_->ftp_STOR(path, "a"); }

void Connection::cmd_STOU(const std::string& arg, const std::string&) {
    if (!has_data_setup()) {
        reply(425, "Use PORT or PASV first.");
        return;
    }
    // A new name in the current folder (or beside the suggested name).
    const std::string base = arg.empty() ? std::string("file") : arg;
    for (int i = 0; i < 1000; ++i) {
        const std::string candidate = i == 0 && !arg.empty() ? base : base + "." + std::to_string(i);
        auto local = resolve_path(candidate, 'w');
        if (!local) {
            return;
        }
        if (fs_->lexists(*local)) {
            continue;
        }
        // A name whose upload is still arriving under its temporary name
        // is taken too.
        PartFile part = PartFile::reserve_sole(*local);
        if (part.empty()) {
            continue;
        }
        std::error_code ec;
        auto file = open_part(part, ec);
        if (!file) {
            reply(550, "Can't create file: " + ec.message() + ".");
            return;
        }
        detail::TransferJob job{detail::TransferJob::Kind::stor, *local, std::move(file), {}, std::move(part), true};
        // RFC 1123 4.1.2.9: the reply names the file.
        start_transfer(std::move(job), "FILE: " + basename_of(*local));
        return;
    }
    reply(450, "No unique file name available.");
}

bool Connection::rest_within(const std::string& path) {
    if (rest_ == 0) {
        return true;
    }
    // A marker past the end would pad the file with zeros (or make a huge
    // sparse file) and still report success: refused, and forgotten.
    std::error_code ec;
    const auto facts = detail::stat_path(path, {}, ec);
    const std::uint64_t size = facts && !facts->is_dir ? facts->size : 0;
    if (rest_ > size || (facts && facts->is_dir)) {
        rest_ = 0;
        reply(554, "Invalid REST parameter: past the end of the file.");
        return false;
    }
    return true;
}

void Connection::default_STOR(const std::string& path, const std::string& mode) {
    if (mode == "r+" && !rest_within(path)) {
        return;
    }
    if (!has_data_setup()) {
        reply(425, "Use PORT or PASV first.");
        return;
    }
    using Mode = detail::File::Mode;
    const Mode m = mode == "a" ? Mode::append : (mode == "r+" ? Mode::write_at : Mode::truncate);
    // A new upload goes to a temporary file, renamed when it is complete:
    // the name never shows a file still arriving or cut short, and an older
    // file of that name stays until then. Append and resume work in place,
    // on the partial file where the client left it.
    std::error_code ec;
    PartFile part;
    if (m == Mode::truncate) {
        // A folder cannot be replaced (and the home folder's temporary file
        // would lie outside it): refused as opening it would be.
        const auto facts = detail::stat_path(path, {}, ec);
        if (facts && facts->is_dir) {
            reply(550, "Can't open \"" + fs_->fs2ftp(path) + "\": " +
                           std::make_error_code(std::errc::is_a_directory).message() + ".");
            return;
        }
        part = PartFile::reserve(path);
    }
    auto file = part.empty() ? detail::File::open(path, m, m == Mode::write_at ? rest_ : 0, ec) : open_part(part, ec);
    rest_ = 0;
    if (!file) {
        reply(550, "Can't open \"" + fs_->fs2ftp(path) + "\": " + ec.message() + ".");
        return;
    }
    detail::TransferJob job{detail::TransferJob::Kind::stor, path, std::move(file), {}, std::move(part)};
    start_transfer(std::move(job), "Ok to send data.");
}

void Connection::default_RETR(const std::string& path) {
    if (!rest_within(path)) {
        return;
    }
    if (!has_data_setup()) {
        reply(425, "Use PORT or PASV first.");
        return;
    }
    std::error_code ec;
    auto file = detail::File::open(path, detail::File::Mode::read, 0, ec);
    if (!file) {
        rest_ = 0;
        reply(550, "Can't open \"" + fs_->fs2ftp(path) + "\": " + ec.message() + ".");
        return;
    }
    if (rest_ > 0) {
        const auto size = file->size(ec);
        if (ec || rest_ > size) {
            rest_ = 0;
            reply(554, "Invalid REST parameter.");
            return;
        }
        file = detail::File::open(path, detail::File::Mode::read, rest_, ec);
        rest_ = 0;
        if (!file) {
            reply(550, "Can't open file: " + ec.message() + ".");
            return;
        }
    }
    detail::TransferJob job{detail::TransferJob::Kind::retr, path, std::move(file), {}, {}};
    start_transfer(std::move(job), "Opening data connection.");
}

// ---------------------------------------------------------------------------
// Listings

std::string Connection::build_listing(const std::string& path, int style, bool& ok) {
    // style: 0 LIST (ls -l), 1 NLST (names), 2 MLSD (facts)
    ok = false;
    std::vector<FileFacts> entries;
    std::error_code ec;
    auto self_facts = detail::stat_path(path, basename_of(path), ec);
    if (!self_facts) {
        return {};
    }
    if (self_facts->is_dir) {
        std::vector<std::string> names;
        try {
            names = fs_->listdir(path);
        } catch (const std::exception&) {
            return {};
        }
        // Uploads in progress are not shown: no client could act on them.
        std::erase_if(names, [](const std::string& name) { return is_upload_temporary_name(name); });
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            auto facts = detail::stat_path(
                platform::utf8_generic_text(platform::utf8_path(path) / platform::utf8_path(name)), name, ec);
            if (facts) {
                entries.push_back(std::move(*facts));
            }
        }
    } else {
        entries.push_back(std::move(*self_facts));
    }
    ok = true;
    const auto now = detail::now_unix();
    const std::string perms = style == 2 ? config_->authorizer->get_perms(username_) : std::string();
    std::string out;
    for (const auto& facts : entries) {
        if (style == 0) {
            out += format_list_line(facts, now, config_->use_gmt_times);
        } else if (style == 1) {
            out += facts.name;
        } else {
            out += format_mlsx_line(facts, perms);
        }
        out += "\r\n";
    }
    return out;
}

void Connection::default_LIST(const std::string& path) {
    if (!has_data_setup()) {
        reply(425, "Use PORT or PASV first.");
        return;
    }
    bool ok = false;
    std::string text = build_listing(path, 0, ok);
    if (!ok) {
        reply(550, "No such file or folder.");
        return;
    }
    start_transfer(detail::TransferJob{detail::TransferJob::Kind::listing, path, nullptr, std::move(text), {}},
                   "Here comes the directory listing.");
}

void Connection::default_NLST(const std::string& path) {
    if (!has_data_setup()) {
        reply(425, "Use PORT or PASV first.");
        return;
    }
    bool ok = false;
    std::string text = build_listing(path, 1, ok);
    if (!ok) {
        reply(550, "No such file or folder.");
        return;
    }
    start_transfer(detail::TransferJob{detail::TransferJob::Kind::listing, path, nullptr, std::move(text), {}},
                   "Here comes the name list.");
}

void Connection::default_MLSD(const std::string& path) {
    if (!fs_->isdir(path)) {
        reply(501, "No such folder.");
        return;
    }
    if (!has_data_setup()) {
        reply(425, "Use PORT or PASV first.");
        return;
    }
    bool ok = false;
    std::string text = build_listing(path, 2, ok);
    if (!ok) {
        reply(550, "Can't list folder.");
        return;
    }
    start_transfer(detail::TransferJob{detail::TransferJob::Kind::listing, path, nullptr, std::move(text), {}},
                   "Here comes the folder listing.");
}

void Connection::cmd_LIST(const std::string&, const std::string& path) { handler_->ftp_LIST(path); }
void Connection::cmd_NLST(const std::string&, const std::string& path) { handler_->ftp_NLST(path); }
void Connection::cmd_MLSD(const std::string&, const std::string& path) { handler_->ftp_MLSD(path); }

void Connection::cmd_MLST(const std::string& arg, const std::string& path) {
    std::error_code ec;
    auto facts = detail::stat_path(path, {}, ec);
    if (!facts) {
        reply(550, "No such file or folder.");
        return;
    }
    const std::string shown = fs_->ftpnorm(arg.empty() ? fs_->cwd() : arg);
    facts->name = shown;
    const std::string line = format_mlsx_line(*facts, config_->authorizer->get_perms(username_));
    reply_multi(250, "Listing " + shown, {line}, "End MLST.");
}

// ---------------------------------------------------------------------------
// Folders and files

void Connection::cmd_CWD(const std::string&, const std::string& path) { handler_->ftp_CWD(path); }

void Connection::cmd_CDUP(const std::string&, const std::string&) {
    auto local = resolve_path("..", 'e');
    if (local) {
        handler_->ftp_CWD(*local);
    }
}

void Connection::default_CWD(const std::string& path) {
    if (!fs_->isdir(path)) {
        reply(550, "No such folder.");
        return;
    }
    std::error_code ec;
    fs::directory_iterator probe(platform::utf8_path(path), ec);
    if (ec) {
        reply(550, "Can't enter folder: " + ec.message() + ".");
        return;
    }
    fs_->set_cwd(fs_->fs2ftp(path));
    if (!config_->directory_message.empty()) {
        reply(250, config_->directory_message);
    } else {
        reply(250, "\"" + quote_path(fs_->cwd()) + "\" is the current folder.");
    }
}

void Connection::cmd_PWD(const std::string&, const std::string&) {
    reply(257, "\"" + quote_path(fs_->cwd()) + "\" is the current folder.");
}

void Connection::cmd_MKD(const std::string&, const std::string& path) { handler_->ftp_MKD(path); }
void Connection::cmd_RMD(const std::string&, const std::string& path) { handler_->ftp_RMD(path); }
void Connection::cmd_DELE(const std::string&, const std::string& path) { handler_->ftp_DELE(path); }
void Connection::cmd_RNFR(const std::string&, const std::string& path) { handler_->ftp_RNFR(path); }
void Connection::cmd_RNTO(const std::string&, const std::string& path) { handler_->ftp_RNTO(path); }

void Connection::default_MKD(const std::string& path) {
    try {
        fs_->mkdir(path);
    } catch (const std::exception& e) {
        reply(550, "Can't create folder: " + error_text(e) + ".");
        return;
    }
    reply(257, "\"" + quote_path(fs_->fs2ftp(path)) + "\" folder created.");
}

void Connection::default_RMD(const std::string& path) {
    if (fs_->validpath(path) &&
        platform::utf8_path(path).lexically_normal() == platform::utf8_path(fs_->root()).lexically_normal()) {
        reply(550, "Can't remove the home folder.");
        return;
    }
    try {
        fs_->rmdir(path);
    } catch (const std::exception& e) {
        reply(550, "Can't remove folder: " + error_text(e) + ".");
        return;
    }
    reply(250, "Folder removed.");
}

void Connection::default_DELE(const std::string& path) {
    try {
        fs_->remove(path);
    } catch (const std::exception& e) {
        reply(550, "Can't delete file: " + error_text(e) + ".");
        return;
    }
    reply(250, "File removed.");
}

void Connection::default_RNFR(const std::string& path) {
    if (!fs_->lexists(path)) {
        reply(550, "No such file or folder.");
        return;
    }
    if (platform::utf8_path(path).lexically_normal() == platform::utf8_path(fs_->root()).lexically_normal()) {
        reply(550, "Can't rename the home folder.");
        return;
    }
    rnfr_ = path;
    reply(350, "Ready for destination name.");
}

void Connection::default_RNTO(const std::string& path) {
    if (rnfr_.empty()) {
        reply(503, "Bad sequence of commands: use RNFR first.");
        return;
    }
    const std::string source = std::move(rnfr_);
    rnfr_.clear();
    try {
        fs_->rename(source, path);
    } catch (const std::exception& e) {
        reply(550, "Can't rename: " + error_text(e) + ".");
        return;
    }
    reply(250, "Renaming ok.");
}

void Connection::cmd_SIZE(const std::string&, const std::string& path) {
    if (!fs_->isfile(path)) {
        reply(550, "Not a file.");
        return;
    }
    try {
        reply(213, std::to_string(fs_->getsize(path)));
    } catch (const std::exception& e) {
        reply(550, error_text(e) + ".");
    }
}

void Connection::cmd_MDTM(const std::string&, const std::string& path) {
    if (!fs_->isfile(path)) {
        reply(550, "Not a file.");
        return;
    }
    try {
        reply(213, format_mdtm(fs_->getmtime(path)));
    } catch (const std::exception& e) {
        reply(550, error_text(e) + ".");
    }
}

void Connection::cmd_MFMT(const std::string& arg, const std::string&) {
    const auto space = arg.find(' ');
    if (space == std::string::npos) {
        reply(501, "Syntax error: MFMT <time> <file>.");
        return;
    }
    const auto when = parse_mdtm(arg.substr(0, space));
    if (!when) {
        reply(501, "Invalid time.");
        return;
    }
    const std::string name = arg.substr(space + 1);
    auto local = resolve_path(name, 'T');
    if (!local) {
        return;
    }
    if (!fs_->isfile(*local)) {
        reply(550, "Not a file.");
        return;
    }
    try {
        fs_->utime(*local, *when);
    } catch (const std::exception& e) {
        reply(550, error_text(e) + ".");
        return;
    }
    reply(213, "Modify=" + format_mdtm(*when) + "; " + name + ".");
}

void Connection::cmd_SITE(const std::string& arg, const std::string&) {
    std::string sub = arg.substr(0, arg.find(' '));
    for (auto& c : sub) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (sub == "HELP") {
        reply_multi(214, "The following SITE commands are recognized:", {"CHMOD", "HELP"}, "Help SITE command successful.");
        return;
    }
    if (sub == "CHMOD") {
        // SITE CHMOD <octal mode> <path>
        std::string_view rest = std::string_view(arg).substr(std::min(arg.size(), sub.size() + 1));
        const auto space = rest.find(' ');
        if (space == std::string_view::npos) {
            reply(501, "Syntax error: SITE CHMOD <mode> <path>.");
            return;
        }
        unsigned mode = 0;
        const auto mode_text = rest.substr(0, space);
        auto [ptr, ec] = std::from_chars(mode_text.data(), mode_text.data() + mode_text.size(), mode, 8);
        if (ec != std::errc() || ptr != mode_text.data() + mode_text.size() || mode > 07777) {
            reply(501, "Invalid mode.");
            return;
        }
        auto local = resolve_path(std::string(rest.substr(space + 1)), 'M');
        if (!local) {
            return;
        }
        try {
            fs_->chmod(*local, mode);
        } catch (const std::exception& e) {
            reply(550, error_text(e) + ".");
            return;
        }
        reply(200, "SITE CHMOD successful.");
        return;
    }
    reply(501, "Unknown SITE command.");
}

// ---------------------------------------------------------------------------
// TLS commands go to the security layer

void Connection::cmd_AUTH(const std::string& arg, const std::string&) { security_->cmd_AUTH(*this, arg); }
void Connection::cmd_PBSZ(const std::string& arg, const std::string&) { security_->cmd_PBSZ(*this, arg); }
void Connection::cmd_PROT(const std::string& arg, const std::string&) { security_->cmd_PROT(*this, arg); }
void Connection::cmd_CCC(const std::string& arg, const std::string&) { security_->cmd_CCC(*this, arg); }

}  // namespace orvalis::ftp
