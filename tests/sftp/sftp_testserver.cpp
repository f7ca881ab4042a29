// Test driver for the SFTP server: runs one SFTPServerManager on a settings
// store in the caller's (temporary) HOME and obeys commands on standard
// input, one per line. Replies are lines starting with "@@ " on standard
// output, between the log lines.
//
//   start                       start_server(); "@@ STARTED <port>" or "@@ START_FAILED"
//   stop                        stop_server();  "@@ STOPPED 1" or "@@ STOPPED 0"
//   set <section> <key> <json>  set_setting() and save; "@@ OK"
//   status                      "@@ STATUS <running 0/1> <port or none>"
//   fingerprint                 "@@ FINGERPRINT <SHA256:...>"
//   forget                      drop flag, socket and thread as the tray's repair does; "@@ FORGOTTEN"
//
// Every file announced as received: "@@ RECEIVED <path> <size>"; every
// activity event: "@@ EVENT <kind number> <peer> <the window's sentence>".
//
// End of input or a termination request (SIGTERM; on Windows a console
// close event) stops a running server and ends the program.
//
// Options: --folder DIR --username U --password P [--port N] [--no-start]
//          [--banner-timeout-ms N] [--handshake-timeout-ms N]
//          [--keepalive-ms N] [--max-auth N] [--idle-timeout-ms N] [--settings-exe-dir DIR]
//          [--penalty FAILURES:FIRST_MS:MAX_MS]
// Without --penalty failed logins start no per-address penalties (the tests
// that need none share one server and fail logins often).

#include "activity/event_text.h"
#include "config/settings_manager.h"
#include "platform/signals.h"
#include "sftp/host_key.h"
#include "sftp/sftp_server.h"
#include "log/logger.h"

#include "../support/penalty_option.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

void reply(const std::string& text) { orvalis::console_print("@@ " + text); }

class PrintingSink final : public orvalis::activity::EventSink {
public:
    void report(const orvalis::activity::ServerEvent& event) override {
        reply("EVENT " + std::to_string(static_cast<int>(event.kind())) + " " +
              (event.peer.empty() ? std::string("-") : event.peer) + " " + orvalis::activity::describe(event));
    }
};

// Wine gives every program the per-user folders of its own prefix, which
// all tests share; a test names its private ones in ORVALIS_TEST_<name>.
void take_test_folders() {
#ifdef _WIN32
    for (const wchar_t* name : {L"LOCALAPPDATA", L"APPDATA", L"PROGRAMDATA", L"USERPROFILE"}) {
        const std::wstring test_name = std::wstring(L"ORVALIS_TEST_") + name;
        if (const wchar_t* value = ::_wgetenv(test_name.c_str())) ::_wputenv_s(name, value);
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // Termination requests arrive on a thread of their own, set up before
    // any other thread starts; they wait for the command being run, and one
    // that comes before the server is set up just ends the program.
    std::mutex command_mutex;  // one command at a time, from stdin or the system
    std::function<void()> finish;
    orvalis::platform::install_quit_request_handler([&] {
        std::lock_guard lock(command_mutex);
        if (!finish) std::_Exit(0);
        finish();
    });

    take_test_folders();
    orvalis::LoggerSetup logging;
    std::map<std::string, std::string> args;
    bool auto_start = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-start") {
            auto_start = false;
        } else if (a.rfind("--", 0) == 0 && i + 1 < argc) {
            args[a.substr(2)] = argv[++i];
        } else {
            std::cerr << "unknown argument: " << a << "\n";
            return 2;
        }
    }
    auto arg = [&](const std::string& name, const std::string& fallback = {}) {
        auto it = args.find(name);
        return it == args.end() ? fallback : it->second;
    };

    const std::string exe_dir = arg("settings-exe-dir", std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp"));
    orvalis::SettingsManager settings("settings.json", exe_dir);
    settings.set_setting("sftp", "enabled", true);
    settings.set_setting("sftp", "folder", arg("folder"));
    settings.set_setting("sftp", "username", arg("username"));
    settings.set_setting("sftp", "password", arg("password"));
    settings.set_setting("sftp", "port", std::stoi(arg("port", "0")));
    settings.save_settings();

    orvalis::SFTPServerOptions options;
    options.bind_address = "127.0.0.1";  // tests stay on loopback
    using std::chrono::milliseconds;
    if (!arg("banner-timeout-ms").empty()) options.transport.banner_timeout = milliseconds(std::stol(arg("banner-timeout-ms")));
    if (!arg("handshake-timeout-ms").empty())
        options.transport.handshake_timeout = milliseconds(std::stol(arg("handshake-timeout-ms")));
    if (!arg("keepalive-ms").empty()) options.transport.keepalive_interval = milliseconds(std::stol(arg("keepalive-ms")));
    if (!arg("max-auth").empty()) options.transport.max_auth_attempts = std::stoi(arg("max-auth"));
    if (!arg("idle-timeout-ms").empty()) options.transport.idle_timeout = milliseconds(std::stol(arg("idle-timeout-ms")));
    options.login_penalties = arg("penalty").empty() ? nullptr
                                                     : std::make_shared<orvalis::security::LoginPenalties>(
                                                           orvalis::test::penalty_option(arg("penalty")));

    orvalis::SFTPServerManager manager(settings, options);
    manager.shortcut_hook = [](orvalis::SettingsManager&, const std::string& folder, const std::string& scope) {
        reply("SHORTCUT " + scope + " " + folder);
        return true;
    };
    manager.local_ip_provider = [](bool) { return std::string("127.0.0.1"); };
    manager.set_event_sink(std::make_shared<PrintingSink>());
    manager.set_receipt_listener(
        [](const std::string& path, std::uint64_t size) { reply("RECEIVED " + path + " " + std::to_string(size)); });

    {
        std::lock_guard lock(command_mutex);
        finish = [&] {
            if (manager.is_running()) manager.stop_server();
            reply("EXIT");
            // Client threads may still be serving; end without running
            // destructors under them.
            std::fflush(stdout);
            std::_Exit(0);
        };
    }

    auto start = [&] {
        if (manager.start_server())
            reply("STARTED " + std::to_string(manager.get_port().value_or(-1)));
        else
            reply("START_FAILED");
    };
    {
        std::lock_guard lock(command_mutex);
        if (auto_start) start();
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        std::lock_guard lock(command_mutex);
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "start") {
            start();
        } else if (command == "forget") {
            // What the tray's repair does to a server it no longer believes
            // in: the flag, socket and thread are dropped, nothing is closed.
            manager.running = false;
            manager.server_socket.store(nullptr);
            manager.server_thread.reset();
            reply("FORGOTTEN");
        } else if (command == "stop") {
            reply(std::string("STOPPED ") + (manager.stop_server() ? "1" : "0"));
        } else if (command == "set") {
            std::string section, key, value;
            in >> section >> key;
            std::getline(in >> std::ws, value);
            settings.set_setting(section, key, orvalis::SettingValue::parse(value));
            settings.save_settings();
            reply("OK");
        } else if (command == "status") {
            auto port = manager.get_port();
            reply(std::string("STATUS ") + (manager.is_running() ? "1" : "0") + " " +
                  (port ? std::to_string(*port) : std::string("none")));
        } else if (command == "fingerprint") {
            reply("FINGERPRINT " + (manager.host_key ? manager.host_key->fingerprint() : std::string("none")));
        } else if (!command.empty()) {
            reply("UNKNOWN " + command);
        }
    }
    std::lock_guard lock(command_mutex);
    finish();
}
