// The command table of a control connection and its gate, which checks
// login, TLS and permissions (and confines paths) before any command runs.
// The commands are in commands_session.cpp (login, information),
// commands_listing.cpp (the current folder, listings), commands_transfer.cpp
// (transfer parameters, STOR, RETR and the like), commands_files.cpp (file
// and folder management), commands_tls.cpp (features, TLS) and
// data_connection.cpp (PORT, PASV and the like).

#include "authorizer.h"
#include "detail/command_helpers.h"
#include "detail/connection.h"
#include "listing.h"
#include "platform/utf8_path.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace orvalis::ftp {

using detail::strip_list_options;

namespace detail {

// How a command's argument names a path.
enum class PathArg {
    // With none the gate resolves nothing and hands the command an empty path, so a perm letter in
    // the row is not checked by the gate. CDUP is such a row: its 'e' is enforced by cmd_CDUP,
    // which calls resolve_path("..", 'e') itself.
    none,      // no path (or the command parses its argument itself)
    required,  // the argument is a path
    optional,  // a path, or the current folder when empty
    listing,   // like optional, after dropping "-l"-style options
};

// One row of the table: conditions that dispatch() tests in turn, and the method it calls once
// they hold. The row of RETR, for example, demands a login and a non-empty argument, and resolves
// that argument to a path on which the user needs 'r'.
struct CommandSpec {
    std::string_view verb;
    // Receives the argument as the client sent it and the local path made from it by
    // resolve_path(). A command that reports a name back to the client needs the first, one that
    // works on the disk the second.
    void (Connection::*run)(const std::string& arg, const std::string& path);
    bool needs_login;
    char perm;  // permission letter checked on the path (0: none)
    PathArg path;
    bool writes;                // changes the disk
    // Set on the four commands that prepare a data connection (EPRT, EPSV, PASV, PORT) and not on
    // the transfers, so the refusal comes before there is a connection to transfer on.
    bool needs_protected_data;  // refused until PROT P when TLS is required on data
    // Set on USER and PASS alone. AUTH, PBSZ, PROT and FEAT stay reachable, otherwise a client
    // could never turn TLS on.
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
        // Strictly less, so that a verb entered twice fails as well: the search would only ever
        // find the first of the two rows.
        if (!(kCommands[i - 1].verb < kCommands[i].verb)) {
            return false;
        }
    }
    return true;
}
// A row in the wrong place stops the build. Without this check the binary search would miss verbs
// at run time and dispatch() would answer 500 for them.
static_assert(commands_sorted(), "kCommands must stay sorted by verb");

// Looks a verb up by its exact spelling in capitals, so callers convert it first. The returned
// pointer refers to the constant table and stays valid; an unknown verb gives nullptr.
const CommandSpec* find_command(std::string_view verb) {
    auto it = std::lower_bound(kCommands.begin(), kCommands.end(), verb,
                               [](const CommandSpec& command, std::string_view v) { return command.verb < v; });
    // lower_bound gives the first row not less than the verb, which need not be a match: "LISA"
    // lands on LIST and is rejected by the comparison. A verb after XRMD lands on end(), which
    // must be tested before it is dereferenced.
    return it != kCommands.end() && it->verb == verb ? &*it : nullptr;
}

// Drops leading "-la"-style options of LIST/NLST.
std::string strip_list_options(const std::string& arg) {
    std::string_view rest = arg;
    // Each round removes one option and the blanks after it: "-a -l docs" becomes "-l docs", then
    // "docs".
    while (!rest.empty() && rest.front() == '-') {
        const auto space = rest.find(' ');
        // Nothing follows the last option, as in "LIST -la". The empty result makes dispatch()
        // fall back to the current folder.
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

// Accepts a string only when all of it is one decimal number. "12x" stops before the end, "-1" and
// " 1" fail because from_chars takes neither a sign for an unsigned type nor leading blanks, and a
// value too large for the type sets ec.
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

}  // namespace detail

// ---------------------------------------------------------------------------
// The gate

std::optional<std::string> Connection::resolve_path(const std::string& ftp_path, char perm) {
    // A result of nullopt means that the reply has been sent already, so the caller must return
    // without sending another. The order matters: confinement and reserved names are settled
    // before the user's permissions are looked at, so no permission can open either.
    const std::string local = fs_->ftp2fs(ftp_path);
    // Confinement: nothing outside the home folder is ever touched.
    const auto real = fs_->confined_real_path(local);
    if (!real) {
        // The path is client text and goes through log_safe() before it reaches the log, while the
        // event gets it unchanged.
        log_->warn("{}:{} refused path outside home: {}", remote_ip_, remote_port_, log_safe(ftp_path));
        auto event = session_event(SessionEvent::Kind::path_refused);
        event.path = ftp_path;
        report(event);
        reply(550, "\"" + quote_path(ftp_path) + "\": no such file or folder (outside the home folder).");
        return std::nullopt;
    }
    // The temporary files of uploads are the server's own: no client may
    // name one, by any spelling (on Windows also by the short name whose
    // resolved long name is one), nor store a file of that form.
    if (names_upload_temporary(fs_->ftpnorm(ftp_path)) ||
        is_upload_temporary_name(platform::utf8_generic_text(platform::utf8_path(*real).filename()))) {
        log_->warn("{}:{} refused a name reserved for uploads in progress: {}", remote_ip_, remote_port_,
                   log_safe(ftp_path));
        reply(550, "\"" + quote_path(ftp_path) + "\": the name is reserved for uploads in progress.");
        return std::nullopt;
    }
    // Permissions are asked for the local path, because folder overrides can give other letters
    // than the user's own. A perm of 0 skips the question.
    if (perm != 0 && !server_.config->authorizer->has_perm(username_, perm, local)) {
        reply(550, "Not enough privileges.");
        return std::nullopt;
    }
    // The mapped path goes back to the caller; `real` served the checks alone.
    return local;
}

// Runs one parsed command. Each test below either lets the command pass or sends one reply and
// returns, so a command method can rely on every condition of its row. The verb must be in
// capitals, as parse_command_line() delivers it.
void Connection::dispatch(const std::string& verb, const std::string& arg) {
    using detail::PathArg;
    const detail::CommandSpec* command = detail::find_command(verb);
    if (!command) {
        // A verb may be almost as long as a whole command line, so at most 16 characters of it are
        // echoed.
        reply(500, "Command \"" + verb.substr(0, 16) + "\" not understood.");
        return;
    }
    // Tested before the login, since USER and PASS need none and would otherwise get through on a
    // plain connection.
    if (command->needs_secure_control && security_->control_required() && !security_->control_protected()) {
        // The flag keeps a client that sends USER and then PASS from causing two events for one
        // refused login.
        if ((verb == "USER" || verb == "PASS") && !tls_refusal_reported_) {
            tls_refusal_reported_ = true;
            auto event = session_event(SessionEvent::Kind::login_refused);
            // The argument of PASS is the password and must not end up in the event, so the name
            // comes from username_ there. For USER the command has not run, and the name is still
            // only in the argument.
            event.user = verb == "USER" ? arg : username_;
            event.refusal = SessionEvent::Refusal::tls_required;
            report(event);
        }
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
        // Clearing the source here is what enforces the order: after RNFR a, NOOP, RNTO b the
        // source is empty, and default_RNTO() answers 503.
        rnfr_.clear();
    }
    if (verb == "APPE" || verb == "STOU") {
        // An offset left by an earlier REST must not reach these two, nor wait for a later RETR or
        // STOR.
        rest_ = 0;
    }
    std::string local;
    if (command->path != PathArg::none) {
        // Options are dropped before the test for an empty path, so "LIST -la" counts as having no
        // path and "LIST -la docs" names docs.
        std::string ftp_path = command->path == PathArg::listing ? strip_list_options(arg) : arg;
        if (ftp_path.empty()) {
            if (command->path == PathArg::required) {
                reply(501, "Syntax error: command needs an argument.");
                return;
            }
            // CWD without an argument goes to the top of the user's tree, while the other commands
            // with an optional path mean the current folder.
            ftp_path = verb == "CWD" || verb == "XCWD" ? "/" : fs_->cwd();
        }
        // Checks the permission of the row as well as the place of the path.
        auto resolved = resolve_path(ftp_path, command->perm);
        if (!resolved) {
            return;
        }
        local = std::move(*resolved);
    }
    (this->*command->run)(arg, local);
}

// ---------------------------------------------------------------------------
// Help, read from the table

void Connection::cmd_HELP(const std::string& arg, const std::string&) {
    if (!arg.empty()) {
        std::string verb = arg;
        // Only the verb of a line is put in capitals by the parser. This one arrives as an
        // argument, so "HELP type" needs the conversion before the search.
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
        // Tested after the verb is added, so no verb is split. The first line is closed by LIST,
        // which takes it from 58 to 63 characters.
        if (line.size() > 60) {
            lines.push_back(line);
            line.clear();
        }
    }
    // Keeps the verbs left over after the last full line, without adding an empty line when there
    // are none.
    if (!line.empty()) {
        lines.push_back(line);
    }
    reply_multi(214, "The following commands are recognized:", lines, "Help command successful.");
}

}  // namespace orvalis::ftp
