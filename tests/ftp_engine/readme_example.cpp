// The engine on its own: an FTP server for one user "scan" (password
// "secret") whose uploads land in <folder>, the engine's log records on
// standard error. Of our libraries it links orvalis_ftp_engine alone (which
// brings the platform layer, the log text library and the upload names).
//
//   readme_example <folder> [port]      (no port or 0: a free one)
//
// Prints "PORT <n>" once it listens, "COMMAND <verb> <argument>" for each
// command (a password masked), "RECEIVED <path>" for each upload, and serves
// until standard input closes.

#include "ftp/engine/authorizer.h"
#include "ftp/engine/command_line.h"
#include "ftp/engine/handler.h"
#include "ftp/engine/handler_config.h"
#include "ftp/engine/log_sink.h"
#include "ftp/engine/server.h"
#include "platform/utf8_path.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace orvalis::ftp;

// Where the engine's records go: one line each, INFO and above.
class StderrSink final : public LogSink {
public:
    bool wants(LogLevel level) const override { return level >= LogLevel::info; }
    void log(LogLevel, std::string_view source, std::string_view message) override {
        std::lock_guard lock(mutex_);  // the server thread and the data loops write
        std::cerr << source << ": " << message << std::endl;
    }

private:
    std::mutex mutex_;
};

// One per control connection; every hook runs on the server thread.
class MyHandler : public FTPHandler {
public:
    using FTPHandler::FTPHandler;  // MyHandler(Connection&)
    void process_command(const std::string& verb, const std::string& arg) override {
        // loggable_argument() escapes client text and masks a password.
        std::printf("COMMAND %s %s\n", loggable_verb(verb).c_str(), loggable_argument(verb, arg).c_str());
        std::fflush(stdout);
        FTPHandler::process_command(verb, arg);  // the command table
    }
    void ftp_STOR(const std::string& path, const std::string& mode) override {
        // `path` is local (UTF-8), mapped and confined to the home folder.
        std::error_code ec;
        std::filesystem::create_directories(orvalis::platform::utf8_path(path).parent_path(), ec);
        FTPHandler::ftp_STOR(path, mode);  // the engine's store
    }
    void on_file_received(const std::string& path) override {
        std::printf("RECEIVED %s\n", path.c_str());
        std::fflush(stdout);
    }
};

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [port]\n", argv[0]);
        return 2;
    }
    auto auth = std::make_shared<Authorizer>();
    auth->add_user("scan", "secret", argv[1], "elradfmw");
    auto config = std::make_shared<HandlerConfig>();
    config->banner = "Example FTP server";
    config->authorizer = auth;
    config->log_sink = std::make_shared<StderrSink>();
    // Others: passive_ports, masquerade_address, filesystem_factory, tls ...
    auto server = std::make_shared<FTPServer>(config, FTPServer::handler<MyHandler>());
    server->set_max_connections(10, 5);
    // Throws std::system_error; e.code() == std::errc::address_in_use when taken.
    server->listen("127.0.0.1", static_cast<std::uint16_t>(argc > 2 ? std::stoi(argv[2]) : 0));
    std::printf("PORT %u\n", static_cast<unsigned>(server->port()));
    std::fflush(stdout);

    std::thread t([server] { server->serve(); });  // the server thread
    for (std::string line; std::getline(std::cin, line);) {
    }
    server->close_all();  // any thread; returns once every socket is closed
    t.join();             // serve() has returned or returns at once
}
