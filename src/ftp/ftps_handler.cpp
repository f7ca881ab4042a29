/*
 * Logs the course of one FTPS session and announces the files it receives. Session handling and
 * commands pass through to the engine's TLS handler; an exception on the way is logged and thrown
 * on, so the engine still sees it.
 */
#include "ftp/ftps_handler.h"

#include "ftp/engine/command_line.h"
#include "ftp/ftp_manager_base.h"
#include "platform/utf8_path.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace orvalis {

// Null until the first start stores a value. It is separate from the FTP handler's, so each server
// has its own folder and listener.
std::atomic<std::shared_ptr<const OrvalisHandlerSettings>> OrvalisFTPSHandler::shared_settings;

OrvalisFTPSHandler::OrvalisFTPSHandler(ftp::Connection& connection)
    : ftp::TLSFTPHandler(connection), log_(get_logger("ftps_server")) {
    log_->info("핸들러 생성: OrvalisFTPSHandler");
}

void OrvalisFTPSHandler::handle() {
    log_->info("새 연결 처리: {}:{}", remote_ip(), remote_port());
    try {
        ftp::TLSFTPHandler::handle();
    } catch (const std::exception& e) {
        log_->error("연결 처리 중 오류: {}", e.what());
        log_->error("Trace: {}: {}", describe_error_type(e), e.what());
        throw;
    }
}

void OrvalisFTPSHandler::on_connect() {
    log_->info("FTPS client connected: {}:{}", remote_ip(), remote_port());
    log_->info("Implicit FTPS 모드 - TLS/SSL 연결만 허용");
}

void OrvalisFTPSHandler::on_disconnect() { log_->info("FTPS client disconnected: {}", remote_ip()); }

void OrvalisFTPSHandler::on_login(const std::string& username) {
    log_->info("FTPS login successful: {} from {} (TLS/SSL enabled)", log_safe(username), remote_ip());
}

// The rejected password is left unnamed and stays out of the log.
void OrvalisFTPSHandler::on_login_failed(const std::string& username, const std::string& /*password*/) {
    log_->warn("FTPS login failed: {} from {}", log_safe(username), remote_ip());
}

// When the size cannot be read, file_size returns the largest possible number, so the error code
// is tested and 0 is used instead.
void OrvalisFTPSHandler::on_file_received(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(platform::utf8_path(path), ec);
    log_->info("★★★ File received via FTPS: {}, Size: {} bytes, From: {} ★★★",
               log_safe(platform::utf8_text(platform::utf8_path(path).filename())), ec ? 0 : size, remote_ip());
    // Loaded once for both calls, so a restart in between cannot give them different settings.
    const auto shared = shared_settings.load();
    announce_receipt(shared, path, ec ? 0 : size);
    ask_first_receipt_shortcut(shared, *log_);
}

void OrvalisFTPSHandler::process_command(const std::string& verb, const std::string& arg) {
    // Text sent by the client is logged only through the filtering helpers, here and in the error
    // lines below.
    const std::string line = loggable_command(verb, arg);
    log_->info("FTPS 명령: {}", line);
    try {
        ftp::TLSFTPHandler::process_command(verb, arg);
    } catch (const std::exception& e) {
        log_->error("FTPS 명령 처리 오류: {} - {}", ftp::loggable_verb(verb), log_safe(e.what()));
        log_->error("Trace: {}: {}", describe_error_type(e), log_safe(e.what()));
        throw;
    }
}

}  // namespace orvalis
