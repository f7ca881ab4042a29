/*
 * Starts the plain FTP server from the "ftp" section of the settings, which is read afresh on
 * every start. The values become an authorizer, an engine configuration and a settings snapshot
 * for the sessions; then the port is bound and the base class runs the server on its thread. Each
 * check that fails ends the start with a reason for the event sink, and stopping is entirely the
 * base class's work.
 */
#include "ftp/ftp_server.h"

#include "ftp/engine/handler_config.h"
#include "ftp/engine/server.h"
#include "ftp/engine_log/engine_log_sink.h"
#include "ftp/ftp_handler.h"
#include "platform/utf8_path.h"
#include "platform/local_addresses.h"
#include "platform/socket_errors.h"
#include "servers/start_failure.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace orvalis {

FTPServerManager::FTPServerManager(SettingsManager& settings)
    : FtpManagerBase(settings, {"ftp", "FTP", 0, "FTP-Server-Thread", "ftp_server", "🟦", activity::ServerType::ftp}) {}

// Only system errors are handled here, because their code selects the reason shown. Any other
// exception travels to the catch in start_server(), which reports it, so either way one failure
// event is sent. The port must already be within 0 to 65535.
bool FTPServerManager::listen(ftp::FTPServer& srv, int port) {
    try {
        srv.listen("0.0.0.0", static_cast<std::uint16_t>(port));
        return true;
    } catch (const std::system_error& e) {
        log_->error("FTP 서버 시작 실패: {}", e.what());
        if (platform::is_address_in_use(e.code()))
            log_->error("FTP 서버 시작 실패: 포트 {}가 이미 사용 중입니다. 다른 포트를 사용하세요.", port);
        else
            log_->error("FTP 서버 시작 실패: 소켓 오류 - {}", e.what());
        return start_failed(listen_failure(e.code(), port));
    }
}

bool FTPServerManager::start_server(bool /*auto_find_port*/) {
    // A second start is refused without a failure event, since the running server is unaffected.
    if (running.load()) {
        log_->warn("FTP server already running");
        return false;
    }
    try {
        const bool enabled = settings_manager.get_bool("ftp", "enabled");
        const auto port = configured_port();
        const std::string folder = settings_manager.get_string("ftp", "folder");
        if (!enabled) {
            log_->info("FTP server is disabled in settings, not starting");
            return start_failed(start_failure::other());
        }
        if (folder.empty()) {
            log_->error("FTP 폴더가 지정되지 않았습니다. 설정에서 폴더를 지정해주세요.");
            return start_failed(start_failure::no_folder());
        }
        if (!prepare_folder(folder, true)) return start_failed(start_failure::folder_not_made(folder));
        // Port 0 is accepted and lets the system choose a free port. Without the upper bound,
        // 65536 would become 0 in the 16-bit cast and bind an arbitrary port. The log prints the
        // raw setting because the value may not be an integer at all.
        if (!port || *port < 0 || *port > 65535) {
            log_->error("FTP 서버 시작 중 오류 발생: invalid port {}",
                        settings_manager.get_setting("ftp", "port").dump());
            return start_failed(start_failure::other());
        }

        const std::string username = settings_manager.get_string("ftp", "username");
        const std::string password = settings_manager.get_string("ftp", "password");
        const bool allow_anonymous = settings_manager.get_bool("ftp", "allow_anonymous");
        // Made absolute so that the root does not depend on a later change of working directory,
        // and freed of dot segments: with /srv as working directory, "in/../out" becomes /srv/out.
        // Symbolic links are not resolved.
        const std::string home = platform::utf8_text(fs::absolute(platform::utf8_path(folder)).lexically_normal());

        auto authorizer = std::make_shared<AnonymousAllowAllAuthorizer>(allow_anonymous);
        // The two modes exclude each other: with anonymous access on, the configured user name and
        // password are not registered.
        if (allow_anonymous) {
            log_->info("FTP Anonymous 모드 활성화 - 모든 인증 허용, 폴더: {}", home);
            authorizer->add_anonymous(home, kFullPermissions);
        } else {
            log_->info("FTP 사용자 추가: {}, 폴더: {}", username, home);
            authorizer->add_user(username, password, home, kFullPermissions);
        }

        auto config = std::make_shared<ftp::HandlerConfig>();
        config->banner = "Orvalis Printer Receiver FTP Server";
        config->authorizer = authorizer;
        config->filesystem_factory = [](const std::string& root, ftp::FTPHandler& handler) {
            return std::make_unique<OrvalisFileSystem>(root, &handler);
        };
        // Downloads go through the transfer buffer; the engine has no zero-copy sending.
        config->directory_message = "Directory information.";
        config->permit_foreign_addresses = false;
        config->passive_ports = {60000, 64999};
        config->use_gmt_times = true;
        config->login_policy = login_policy();
        config->log_sink = engine_log_sink(event_sink_, activity::ServerType::ftp, allow_anonymous);
        // Stored before the server thread starts, so the first session already finds its settings.
        // The whole object is replaced at once, and a session that has loaded the earlier one
        // keeps a consistent copy.
        OrvalisFTPHandler::shared_settings.store(std::make_shared<const OrvalisHandlerSettings>(
            OrvalisHandlerSettings{&settings_manager, home, receipt_listener_}));

        // The host name's address is announced only to clients that reached
        // us on it; when the name does not resolve every client gets the
        // address it connected to.
        if (auto address = platform::host_name_address(); !address.address.empty()) {
            config->masquerade_address = address.address;
            log_->info("패시브 모드를 위한 로컬 IP 지정: {}", address.address);
        } else {
            log_->warn("패시브 모드를 위한 로컬 IP 확인 실패: 연결된 주소를 사용합니다");
        }

        auto srv = std::make_shared<ftp::FTPServer>(config, ftp::FTPServer::handler<OrvalisFTPHandler>());
        srv->set_max_connections(10, 5);
        // listen() has already logged and reported the failure; calling start_failed() here would
        // send a second event.
        if (!listen(*srv, *port)) return false;

        launch(srv);
        record_run_state_at_start();
        log_->info("FTP server started on port {}, folder: {}", srv->port(), folder);
        // Both the log and the event take the port from the server, not from the settings, so they
        // show the real number when 0 was configured.
        report(activity::ServerStarted{srv->port()});
        return true;
    } catch (const std::exception& e) {
        log_->error("FTP 서버 시작 중 오류 발생: {}", e.what());
        running.store(false);
        return start_failed(start_failure::other());
    }
}

}  // namespace orvalis
