/*
 * Starts the FTPS server, in which TLS is required from the first byte of a connection. A start
 * first makes sure that TLS and a certificate are available, then reads the "ftps" settings,
 * builds the engine configuration with one named account, binds the port and hands over to the
 * base class. Stopping is the base sequence framed by log lines. Failures are reported once,
 * either where they are found, in listen(), or in the final catch.
 */
#include "ftp/ftps_server.h"

#include "ftp/certificate_manager.h"
#include "ftp/engine/handler_config.h"
#include "ftp/engine/server.h"
#include "ftp/engine/tls_handler.h"
#include "ftp/engine_log/engine_log_sink.h"
#include "ftp/ftp_handler.h"
#include "ftp/ftps_handler.h"
#include "platform/utf8_path.h"
#include "host/network_utils.h"
#include "servers/start_failure.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace orvalis {

namespace {
const std::string kLine44(44, '=');
}  // namespace

// The two file paths are built from cert_dir, so the class must declare cert_dir before them.
FTPSServerManager::FTPSServerManager(SettingsManager& settings)
    : FtpManagerBase(settings, {"ftps", "FTPS", 1, "FTPS-Server-Thread", "ftps_server", "🟩", activity::ServerType::ftps}),
      cert_dir(default_certificate_dir()),
      cert_file(cert_dir / platform::utf8_path(kCertificateFileName)),
      key_file(cert_dir / platform::utf8_path(kPrivateKeyFileName)) {}

// Gives an empty string while no certificate file exists; asking for the fingerprint does not
// create one.
std::string FTPSServerManager::key_fingerprint() const {
    std::error_code ec;
    if (!std::filesystem::exists(cert_file, ec)) return {};
    return certificate_fingerprint(cert_file);
}

bool FTPSServerManager::ensure_certificate() {
    // The qualification is needed: inside the class the plain name finds this method, not the free
    // function. The local address is passed as a function, so it is looked up only if the callee
    // asks for it.
    return orvalis::ensure_certificate(cert_dir, cert_file, key_file, [] { return get_local_ip(true); });
}

std::string FTPSServerManager::stopped_line() const { return "★★★ FTPS server stopped successfully ★★★"; }

// Catches every standard exception, unlike the FTP version. The cast tells the cases apart: a
// system error carries a code that can name an occupied or privileged port, while anything else
// gets the general reason.
bool FTPSServerManager::listen(ftp::FTPServer& srv, int port) {
    try {
        srv.listen("0.0.0.0", static_cast<std::uint16_t>(port));
        return true;
    } catch (const std::exception& e) {
        log_->error("FTPS 서버 시작 실패: {}", e.what());
        log_->error("Trace: {}: {}", describe_error_type(e), e.what());
        const auto* system = dynamic_cast<const std::system_error*>(&e);
        return start_failed(system ? listen_failure(system->code(), port) : start_failure::other());
    }
}

// The order of the checks decides which reason is reported when several things are wrong: TLS
// support, certificate, enabled setting, folder, account, port.
bool FTPSServerManager::start_server(bool /*auto_find_port*/) {
    log_->info("============ FTPS 서버 시작 ============");
    if (running.load()) {
        log_->warn("FTPS server already running");
        return false;
    }
    if (!ftp::TLSFTPHandler::tls_available()) {
        log_->error("{}", kLine44);
        log_->error("FTPS: TLS support is NOT AVAILABLE ✗");
        log_->error("FTPS: the TLS library (OpenSSL) is missing from this installation");
        log_->error("{}", kLine44);
        return start_failed(start_failure::other());
    }
    log_->info("{}", kLine44);
    log_->info("FTPS: TLS support is AVAILABLE ✓");
    log_->info("{}", kLine44);

    // The certificate comes first, so even a disabled server gets its files.
    if (!ensure_certificate()) {
        log_->error("Failed to ensure SSL certificate");
        return start_failed(start_failure::no_certificate(platform::utf8_text(cert_dir)));
    }

    const bool enabled = settings_manager.get_bool("ftps", "enabled");
    const auto port = configured_port();
    const std::string folder = settings_manager.get_string("ftps", "folder");
    // A port that is not an integer is logged as the raw setting, so the faulty value can be read
    // from the log.
    log_->info("FTPS 설정 확인: enabled={}, port={}, folder={}", enabled ? "True" : "False",
               port ? std::to_string(*port) : settings_manager.get_setting("ftps", "port").dump(), folder);
    if (!enabled) {
        log_->info("FTPS server is disabled in settings, not starting");
        return start_failed(start_failure::other());
    }
    if (folder.empty()) {
        log_->error("FTPS 폴더가 지정되지 않았습니다. 설정에서 폴더를 지정해주세요.");
        return start_failed(start_failure::no_folder());
    }
    // Missing rights on the folder are left alone here, whereas the FTP start asks for them to be
    // added.
    if (!prepare_folder(folder, false)) return start_failed(start_failure::folder_not_made(folder));

    try {
        log_->info("🟩 FTPS 서버 시작 - 권한 관리자 생성");
        const std::string username = settings_manager.get_string("ftps", "username");
        const std::string password = settings_manager.get_string("ftps", "password");
        // Read for parity with the FTP server; FTPS never admits anonymous logins.
        (void)settings_manager.get_bool("ftps", "allow_anonymous", false);
        log_->info("FTPS 사용자: {}, 비밀번호: {}", username, mask_secret(password));
        // Both parts of the account are required because there is no anonymous login to fall back
        // on. The folder has been created by this point even if the account is incomplete.
        if (username.empty() || password.empty()) {
            log_->error("FTPS 서버 시작 실패: 사용자명({})과 비밀번호가 필요합니다", username);
            return start_failed(start_failure::no_account());
        }
        // Tests for a missing value before reading it. The exception goes to the catch below,
        // which logs it and reports the general reason. Port 0 passes and leaves the choice to the
        // system.
        if (!port || *port < 0 || *port > 65535) throw std::runtime_error("invalid port");
        const std::string home = platform::utf8_text(fs::absolute(platform::utf8_path(folder)).lexically_normal());

        // The engine's plain authorizer, holding just this account, in place of the FTP server's
        // class that can admit everyone.
        auto authorizer = std::make_shared<ftp::Authorizer>();
        authorizer->add_user(username, password, home, kFullPermissions);
        log_->info("🟩 FTPS 사용자 추가: {}, 폴더: {}", username, home);
        log_->info("🟩 FTPS 사용자 추가 완료");

        auto config = std::make_shared<ftp::HandlerConfig>();
        config->banner = "Orvalis Printer Receiver FTPS Server (Implicit TLS/SSL Required)";
        config->authorizer = authorizer;
        config->filesystem_factory = [](const std::string& root, ftp::FTPHandler& handler) {
            return std::make_unique<OrvalisFileSystem>(root, &handler);
        };
        // Downloads go through the transfer buffer; the engine has no zero-copy sending.
        config->permit_foreign_addresses = false;
        config->passive_ports = {60000, 64999};
        config->use_gmt_times = true;
        config->login_policy = login_policy();
        config->log_sink = engine_log_sink(event_sink_, activity::ServerType::ftps);
        ftp::TLSSettings tls;
        // OpenSSL opens file names given as UTF-8 on Windows too.
        tls.certfile = platform::utf8_text(cert_file);
        tls.keyfile = platform::utf8_text(key_file);
        tls.tls_control_required = true;
        tls.tls_data_required = true;
        // The configuration receives a copy, so the TLS fields must be filled in before this line;
        // later changes to the local object would have no effect.
        config->tls = tls;
        // Must come before launch(), since sessions read it as soon as the server accepts them.
        // The listener is copied, so one set later reaches the sessions only after the next start.
        OrvalisFTPSHandler::shared_settings.store(std::make_shared<const OrvalisHandlerSettings>(
            OrvalisHandlerSettings{&settings_manager, home, receipt_listener_}));
        log_->info("FTPS 서버는 항상 Implicit 모드로 작동합니다 (port {})", *port);
        log_->info("처음부터 TLS/SSL 연결만 허용합니다.");
        // When no local address is found, the masquerade address stays unset and the log line
        // below shows the placeholder value.
        const std::string passive_ip = get_local_ip(true);
        // Announced only to clients that reached us on that address.
        if (passive_ip != kUnknownAddress) config->masquerade_address = passive_ip;
        log_->info("패시브 모드 IP: {}", passive_ip);

        auto srv = std::make_shared<ftp::FTPServer>(config, ftp::FTPServer::handler<OrvalisFTPSHandler>());
        srv->set_max_connections(10, 5);
        // The reason has already gone to the event sink, so this path leaves without calling
        // start_failed() again.
        if (!listen(*srv, *port)) {
            running.store(false);
            return false;  // reported by listen()
        }
        launch(srv);
        log_->info("🟩 FTPS 서버 스레드 생성 및 시작 완료");
        record_run_state_at_start();
        // The port the server is bound to. It differs from the configured one logged earlier when
        // that was 0.
        log_->info("★★★ FTPS server started successfully on port {} ★★★", srv->port());
        log_->info("  인증서: {}", platform::utf8_text(cert_file));
        log_->info("  폴더: {}", folder);
        log_->info("{}", kLine44);
        report(activity::ServerStarted{srv->port()});
        return true;
    } catch (const std::exception& e) {
        log_->error("FTPS 서버 시작 실패: {}", e.what());
        log_->error("Trace: {}: {}", describe_error_type(e), e.what());
        running.store(false);
        return start_failed(start_failure::other());
    }
}

bool FTPSServerManager::stop_server() {
    log_->info("============ FTPS 서버 중지 ============");
    // The result is kept so that the closing line is logged for a refused or failed stop as well,
    // then returned unchanged.
    const bool ok = FtpManagerBase::stop_server();
    log_->info("{}", kLine44);
    return ok;
}

}  // namespace orvalis
