// A test-only FTP server on the engine: listens on 127.0.0.1 (port 0 unless
// given), prints "PORT <n>" on standard output, and serves until standard
// input closes or the system asks it to quit (SIGTERM/SIGINT; on Windows a
// console close event). A line "data-threads" on standard input is answered
// "DATA_THREADS <n>" (the data-loop threads running). Every handler hook
// prints a line "HOOK <name> <argument>", so tests can check which hooks ran.
// --penalty FAILURES:FIRST_MS:MAX_MS turns on per-address penalties for
// failed logins with those (short) lengths. --events prints every session
// event as a line "EVENT <kind> peer=<address> <field>=<value> ...".

#include "ftp/engine/authorizer.h"
#include "ftp/engine/filesystem.h"
#include "ftp/engine/handler.h"
#include "ftp/engine/handler_config.h"
#include "ftp/engine/server.h"
#include "ftp/engine/tls_handler.h"
#include "ftp/engine_log/engine_log_sink.h"

#include "../support/penalty_option.h"

#include "platform/signals.h"
#include "security/login_penalties.h"
#include "log/logger.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvalis::ftp;

// Traces from the server thread, the standard input thread and the quit handler all leave through
// this one call, so the form of the output is decided in a single place.
void print_line(const std::string& line) { orvalis::console_print(line); }

// Hook tracing shared by the plain and the TLS handler.
template <class Base>
class TracingHandler : public Base {
public:
    explicit TracingHandler(Connection& c) : Base(c) {}

    // remote_ip() is reached through this-> because Base is a template parameter: an unqualified
    // call would not be looked up in the base class and would fail to compile.
    void on_connect() override { print_line("HOOK on_connect " + this->remote_ip()); }
    void on_disconnect() override { print_line("HOOK on_disconnect " + this->remote_ip()); }
    void on_login(const std::string& user) override { print_line("HOOK on_login " + user); }
    void on_login_failed(const std::string& user, const std::string&) override {
        print_line("HOOK on_login_failed " + user);
    }
    void on_file_received(const std::string& path) override { print_line("HOOK on_file_received " + path); }
    void on_incomplete_file_received(const std::string& path) override {
        print_line("HOOK on_incomplete_file_received " + path);
    }
    void on_file_sent(const std::string& path) override { print_line("HOOK on_file_sent " + path); }
    // Traces first and then hands over, so a command's line stands before the lines of the hooks
    // that Base::process_command sets off.
    void process_command(const std::string& verb, const std::string& arg) override {
        // A PASS argument is replaced by a fixed "***", whatever its length. A command without an
        // argument leaves a trailing blank, as in "HOOK process_command NOOP ".
        print_line("HOOK process_command " + verb + (verb == "PASS" ? std::string(" ***") : " " + arg));
        Base::process_command(verb, arg);
    }
    // An override that does its own work and hands back to the engine: with
    // --mkdirs, STOR creates the missing folders of its target first.
    void ftp_STOR(const std::string& path, const std::string& mode) override {
        print_line("HOOK ftp_STOR " + path + " " + mode);
        if (mkdirs) {
            // The error_code overload keeps a failure from throwing through the hook. The code is
            // not looked at: Base::ftp_STOR runs next in either case and meets the missing folder
            // itself.
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        }
        Base::ftp_STOR(path, mode);
    }
    void ftp_CWD(const std::string& path) override {
        print_line("HOOK ftp_CWD " + path);
        Base::ftp_CWD(path);
    }
    void ftp_PASV(const std::string& arg) override {
        print_line("HOOK ftp_PASV " + arg);
        Base::ftp_PASV(arg);
    }

    // A static member of a class template exists once per Base, so the plain and the TLS handler
    // have separate flags and main() sets both. It is written while options are read, before the
    // server thread starts, and therefore needs no lock.
    static inline bool mkdirs = false;
};

// A file system whose ftp2fs maps "C:/<first>/<rest>" onto <home>/<rest>
// without normalising, so that tests can prove the engine's gate confines
// whatever a subclass returns.
class DrivePrefixFS : public AbstractedFS {
public:
    using AbstractedFS::AbstractedFS;
    // Splits a drive path at its slashes and joins what follows the first folder onto root().
    // "C:/scan/a.pdf" becomes the pieces "C:", "scan" and "a.pdf", and the result is root() +
    // "/a.pdf". Anything else takes the ordinary mapping of AbstractedFS.
    std::string ftp2fs(const std::string& ftp_path) override {
        // The size is tested first, so that the indexes 0 and 1 exist. A slash must follow
        // somewhere from index 2 on: "C:" and "C:x" are not drive paths here, nor is "/C:/scan",
        // which begins with a slash.
        const bool drive = ftp_path.size() > 2 && (ftp_path[0] == 'C' || ftp_path[0] == 'c') && ftp_path[1] == ':' &&
                           ftp_path.find('/', 2) != std::string::npos;
        if (!drive) {
            return AbstractedFS::ftp2fs(ftp_path);
        }
        std::vector<std::string> pieces;
        std::string piece;
        // A piece is stored when a slash ends it, so one slash is appended to store the last name
        // too. Without it "C:/scan/a.pdf" would lose "a.pdf".
        for (char c : ftp_path + "/") {
            if (c == '/') {
                pieces.push_back(piece);
                piece.clear();
            } else {
                piece += c;
            }
        }
        std::string result = root();
        // Pieces 0 and 1, the drive and the first folder, are dropped. Pieces of ".." are copied
        // as they stand: "C:/scan/../../x" gives root() + "/../../x", a path that leads out of the
        // home folder. "C:/scan" alone gives root().
        for (std::size_t i = 2; i < pieces.size(); ++i) {
            result += "/" + pieces[i];
        }
        return result;
    }
};

// The penalty table as the engine asks it, each penalty that starts traced
// as "HOOK login_penalty <address> <ms>".
class TracingPenalties final : public LoginPolicy {
public:
    explicit TracingPenalties(orvalis::security::LoginPenaltyPolicy policy) : table_(policy) {}
    std::chrono::milliseconds refused_for(const std::string& address) override { return table_.remaining(address); }
    // The table counts the failure and answers with the penalty that follows from it. Zero means
    // that none started, so nothing is traced; the engine gets the same value either way.
    std::chrono::milliseconds login_failed(const std::string& address) override {
        const auto penalty = table_.failed(address);
        if (penalty.count() > 0) print_line("HOOK login_penalty " + address + " " + std::to_string(penalty.count()));
        return penalty;
    }
    void login_succeeded(const std::string& address) override { table_.succeeded(address); }

private:
    orvalis::security::LoginPenalties table_;
};

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. The "?" after it covers a value outside those listed. Tests read these words,
// so renaming one changes the output they match.
const char* kind_name(SessionEvent::Kind kind) {
    using K = SessionEvent::Kind;
    switch (kind) {
    case K::connected: return "connected";
    case K::logged_in: return "logged_in";
    case K::login_refused: return "login_refused";
    case K::file_received: return "file_received";
    case K::upload_cut: return "upload_cut";
    case K::path_refused: return "path_refused";
    case K::tls_failed: return "tls_failed";
    case K::data_connection_timeout: return "data_connection_timeout";
    case K::too_many_connections: return "too_many_connections";
    case K::disconnected: return "disconnected";
    }
    return "?";
}

// Gives the word for the "refusal" field of a login_refused event, with "?" for a value not
// listed, as in kind_name().
const char* refusal_name(SessionEvent::Refusal refusal) {
    using R = SessionEvent::Refusal;
    switch (refusal) {
    case R::wrong_password: return "wrong_password";
    case R::unknown_user: return "unknown_user";
    case R::anonymous_refused: return "anonymous_refused";
    case R::tls_required: return "tls_required";
    case R::penalty_hold: return "penalty_hold";
    }
    return "?";
}

// Gives the word for the "problem" field of a tls_failed event, in the same manner.
const char* problem_name(SessionEvent::TlsProblem problem) {
    using P = SessionEvent::TlsProblem;
    switch (problem) {
    case P::unknown: return "unknown";
    case P::old_protocol: return "old_protocol";
    case P::ssl2_hello: return "ssl2_hello";
    case P::no_shared_cipher: return "no_shared_cipher";
    case P::not_tls: return "not_tls";
    case P::certificate_refused: return "certificate_refused";
    }
    return "?";
}

// The program's log sink, and each event printed as one line whose fields
// are those its kind fills.
class PrintingEventSink final : public LogSink {
public:
    // Wraps the sink that was configured before it. Ordinary records go on to that sink, while
    // events are printed here and not passed on, so giving --events twice still prints each event
    // once.
    explicit PrintingEventSink(std::shared_ptr<LogSink> lines) : lines_(std::move(lines)) {}
    // The wrapped sink decides about levels, so --events does not change which ordinary records
    // are asked for.
    bool wants(LogLevel level) const override { return lines_->wants(level); }
    void log(LogLevel level, std::string_view source, std::string_view message) override {
        lines_->log(level, source, message);
    }
    void event(const SessionEvent& e) override {
        using K = SessionEvent::Kind;
        std::string line = std::string("EVENT ") + kind_name(e.kind) + " peer=" + e.peer;
        auto field = [&line](const char* name, const std::string& value) { line += std::string(" ") + name + "=" + value; };
        switch (e.kind) {
        case K::logged_in: field("user", e.user); break;
        case K::login_refused:
            field("refusal", refusal_name(e.refusal));
            field("user", e.user);
            field("retry_after", std::to_string(e.retry_after.count()));
            break;
        case K::file_received:
            field("path", e.path);
            field("bytes", std::to_string(e.bytes));
            field("duration_ms", std::to_string(e.duration.count()));
            break;
        case K::upload_cut:
            field("path", e.path);
            field("bytes", std::to_string(e.bytes));
            field("leftover", e.leftover);
            break;
        case K::path_refused: field("path", e.path); break;
        case K::tls_failed:
            field("problem", problem_name(e.tls_problem));
            field("offered", e.offered);
            break;
        case K::data_connection_timeout: field("waited", std::to_string(e.waited.count())); break;
        case K::too_many_connections:
            // Names which of the two limits was hit, the one from --max-conns or the one from
            // --max-per-ip; a value other than total prints as per_address.
            field("limit", e.limit == SessionEvent::Limit::total ? "total" : "per_address");
            field("maximum", std::to_string(e.maximum));
            break;
        // These kinds carry nothing beyond the peer, so their line ends after it.
        case K::connected:
        case K::disconnected: break;
        }
        print_line(line);
    }

private:
    const std::shared_ptr<LogSink> lines_;
};

// Takes the word after the option and moves the caller's index onto it, so the loop's own ++i goes
// on behind the value. With "--port 2121" and i at "--port" it returns "2121". The word is not
// inspected: "--user --tls" names a user "--tls". A missing value ends the process with status 2.
std::string arg_value(int& i, int argc, char** argv) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value for %s\n", argv[i]);
        std::exit(2);
    }
    return argv[++i];
}

}  // namespace

int main(int argc, char** argv) {
    // Declared first so that on the early returns it is destroyed last, after the configuration
    // and the server that may still log.
    orvalis::LoggerSetup logging;
    auto config = std::make_shared<HandlerConfig>();
    // Set before the options are read, because --events wraps whatever sink is found here.
    config->log_sink = orvalis::engine_log_sink();
    auto authorizer = std::make_shared<Authorizer>();
    std::string home, user, password, address = "127.0.0.1";
    std::string perm = "elradfmwMT";
    bool anonymous = false, tls = false, drive_fs = false;
    std::size_t max_total = 0, max_per_ip = 0;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--home") home = arg_value(i, argc, argv);
        else if (a == "--user") user = arg_value(i, argc, argv);
        else if (a == "--password") password = arg_value(i, argc, argv);
        else if (a == "--perm") perm = arg_value(i, argc, argv);
        else if (a == "--anonymous") anonymous = true;
        else if (a == "--port") port = std::stoi(arg_value(i, argc, argv));
        else if (a == "--address") address = arg_value(i, argc, argv);
        else if (a == "--max-conns") max_total = std::stoul(arg_value(i, argc, argv));
        else if (a == "--max-per-ip") max_per_ip = std::stoul(arg_value(i, argc, argv));
        else if (a == "--pasv-range") {
            const std::string r = arg_value(i, argc, argv);
            // "5000-5010" has its dash at index 4, giving "5000" and "5010". Without a dash find()
            // returns npos: the first substr() then takes the whole text, and npos + 1 wraps to 0,
            // so the second does too. A single "5000" thus sets both ends to 5000.
            config->passive_ports.first = static_cast<std::uint16_t>(std::stoi(r.substr(0, r.find('-'))));
            config->passive_ports.last = static_cast<std::uint16_t>(std::stoi(r.substr(r.find('-') + 1)));
        } else if (a == "--masquerade") config->masquerade_address = arg_value(i, argc, argv);
        else if (a == "--permit-foreign") config->permit_foreign_addresses = true;
        else if (a == "--idle-timeout") config->idle_timeout = std::chrono::seconds(std::stoi(arg_value(i, argc, argv)));
        else if (a == "--login-timeout") config->login_timeout = std::chrono::seconds(std::stoi(arg_value(i, argc, argv)));
        else if (a == "--line-timeout") config->line_timeout = std::chrono::seconds(std::stoi(arg_value(i, argc, argv)));
        else if (a == "--data-timeout") config->data_timeout = std::chrono::seconds(std::stoi(arg_value(i, argc, argv)));
        else if (a == "--accept-timeout")
            config->accept_timeout = std::chrono::seconds(std::stoi(arg_value(i, argc, argv)));
        else if (a == "--auth-delay-ms")
            config->auth_failed_delay = std::chrono::milliseconds(std::stoi(arg_value(i, argc, argv)));
        else if (a == "--buffer-kib")
            config->transfer_buffer_size = std::stoul(arg_value(i, argc, argv)) * 1024;
        else if (a == "--data-threads")
            config->data_threads = static_cast<unsigned>(std::stoul(arg_value(i, argc, argv)));
        else if (a == "--data-thread-idle-ms")
            config->data_thread_idle_limit = std::chrono::milliseconds(std::stoi(arg_value(i, argc, argv)));
        else if (a == "--penalty")
            config->login_policy = std::make_shared<TracingPenalties>(orvalis::test::penalty_option(arg_value(i, argc, argv)));
        else if (a == "--banner") config->banner = arg_value(i, argc, argv);
        else if (a == "--dirmsg") config->directory_message = arg_value(i, argc, argv);
        else if (a == "--local-times") config->use_gmt_times = false;
        else if (a == "--mkdirs") TracingHandler<FTPHandler>::mkdirs = TracingHandler<TLSFTPHandler>::mkdirs = true;
        else if (a == "--drive-fs") drive_fs = true;
        else if (a == "--tls") tls = true;
        else if (a == "--events") config->log_sink = std::make_shared<PrintingEventSink>(config->log_sink);
        else if (a == "--cert") {
            // The settings are created only if no earlier option did so. This lets --cert, --key
            // and --tls-optional come in any order without wiping what another has stored.
            if (!config->tls) config->tls.emplace();
            config->tls->certfile = arg_value(i, argc, argv);
        } else if (a == "--key") {
            if (!config->tls) config->tls.emplace();
            config->tls->keyfile = arg_value(i, argc, argv);
        } else if (a == "--tls-optional") {
            if (!config->tls) config->tls.emplace();
            // One option lifts both requirements, for the control connection and for the data
            // connections.
            config->tls->tls_control_required = false;
            config->tls->tls_data_required = false;
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // Checked whether or not an account was asked for, since both kinds of account below are given
    // this folder.
    if (home.empty()) {
        std::fprintf(stderr, "--home is required\n");
        return 2;
    }
    if (anonymous) {
        authorizer->add_anonymous(home, perm);
    }
    // Done after the loop, so --home, --password and --perm may follow --user on the command line.
    // Without --user and --anonymous the server runs with no account at all.
    if (!user.empty()) {
        authorizer->add_user(user, password, home, perm, "Welcome " + user + ".", "Bye " + user + ".");
    }
    config->authorizer = authorizer;
    if (drive_fs) {
        config->filesystem_factory = [](const std::string& root, FTPHandler& h) {
            return std::make_unique<DrivePrefixFS>(root, &h);
        };
    }

    // Before any other thread starts: quit requests reach only the handler's thread.
    std::promise<void> stop;
    // A quit request and the end of standard input may both arrive, from different threads. A
    // second set_value() on the promise would throw, so the first reason wins and later ones are
    // dropped.
    std::once_flag once;
    // The reason is printed: a test whose server stops early shows why.
    auto request_stop = [&](const char* why) {
        std::call_once(once, [&] {
            // The line is printed before the promise is set: once main() wakes it runs on to
            // _Exit(), which could otherwise come before the reason is out.
            print_line(std::string("STOP ") + why);
            stop.set_value();
        });
    };
    orvalis::platform::install_quit_request_handler([&] { request_stop("quit request"); });

    std::unique_ptr<FTPServer> server;
    try {
        // --tls alone picks the handler type. --cert and --key merely fill the configuration and
        // do not switch the server to TLS by themselves.
        server = std::make_unique<FTPServer>(config, tls ? FTPServer::handler<TracingHandler<TLSFTPHandler>>()
                                                         : FTPServer::handler<TracingHandler<FTPHandler>>());
        server->set_max_connections(max_total, max_per_ip);
        server->listen(address, static_cast<std::uint16_t>(port));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "listen failed: %s\n", e.what());
        return 1;
    }
    // Printed after listen() has succeeded, when a port of 0 has been replaced by the one the
    // system chose. A client may connect on reading it, even if serve() has not started yet.
    print_line("PORT " + std::to_string(server->port()));

    std::thread loop([&] { server->serve(); });

    // A line "data-threads" on standard input is answered "DATA_THREADS <n>".
    std::thread stdin_thread([&] {
        char buf[256];
        while (std::fgets(buf, sizeof buf, stdin) != nullptr) {
            // Compares the first 12 characters, the length of "data-threads", so the line ending
            // left by fgets() need not be removed.
            if (std::strncmp(buf, "data-threads", 12) == 0) {
                print_line("DATA_THREADS " + std::to_string(server->data_thread_count()));
            }
        }
        // fgets() returns null both at the end of input and on a read error; ferror() tells the
        // two apart for the printed reason.
        request_stop(std::ferror(stdin) ? "standard input failed" : "standard input closed");
    });
    // A stop asked for before this point is not lost: the promise keeps it and wait() returns at
    // once.
    stop.get_future().wait();
    // Closing comes before the join because it is what makes serve() return. "STOPPED" follows the
    // join, so the server thread can print no more hooks after it.
    server->close_all();
    loop.join();
    print_line("STOPPED");
    // The watcher threads block in fread() and the quit handler; the process ends here.
    std::fflush(stdout);
    // Returning normally would destroy stdin_thread while it is still joinable, which calls
    // std::terminate. _Exit() skips destructors and does not flush streams, hence the explicit
    // fflush() before it.
    std::_Exit(0);
}
