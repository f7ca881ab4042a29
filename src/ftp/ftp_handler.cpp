#include "ftp/ftp_handler.h"

#include "ftp/engine/command_line.h"
#include "platform/utf8_path.h"
#include "platform/files.h"
#include "host/shortcuts.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace orvalis {

namespace {
constexpr const char* kAnonymousLogin = "Login successful (anonymous mode).";
}

// --- authorizer -----------------------------------------------------------

AnonymousAllowAllAuthorizer::AnonymousAllowAllAuthorizer(bool allow_all) : allow_anonymous_all(allow_all) {}

void AnonymousAllowAllAuthorizer::add_anonymous(const std::string& homedir, const std::string& perm) {
    anonymous_homedir = homedir;
    anonymous_perm = perm;
    ftp::Authorizer::add_anonymous(homedir, perm);
}

bool AnonymousAllowAllAuthorizer::answers_as_anonymous(const std::string& username) const {
    return allow_anonymous_all && anonymous_homedir && username != kAnonymousUser;
}

bool AnonymousAllowAllAuthorizer::validate_authentication(const std::string& username, const std::string& password,
                                                          ftp::FTPHandler& handler) {
    if (!allow_anonymous_all) return ftp::Authorizer::validate_authentication(username, password, handler);
    get_logger("ftp_server")->info("Anonymous mode: accepting any credentials ({}/*****) as anonymous",
                                    log_safe(username));
    remember_anonymous_name(username);
    return true;
}

void AnonymousAllowAllAuthorizer::remember_anonymous_name(const std::string& username) {
    // Every name is answered from the recorded anonymous entry anyway; the
    // table keeps a bounded number of them so that a client cycling through
    // names cannot grow it without end.
    if (!user_table_.count(username) && anonymous_homedir && user_table_.size() < kMaxRememberedNames) {
        ftp::UserEntry entry;
        entry.home = *anonymous_homedir;
        entry.perm = anonymous_perm.value_or(kFullPermissions);
        entry.msg_login = kAnonymousLogin;
        entry.msg_quit = "Goodbye.";
        user_table_.emplace(username, std::move(entry));
    }
}

std::string AnonymousAllowAllAuthorizer::get_home_dir(const std::string& username) {
    if (answers_as_anonymous(username)) return *anonymous_homedir;
    return ftp::Authorizer::get_home_dir(username);
}

bool AnonymousAllowAllAuthorizer::has_perm(const std::string& username, char perm, const std::string& path) {
    if (answers_as_anonymous(username)) return anonymous_perm.value_or("").find(perm) != std::string::npos;
    return ftp::Authorizer::has_perm(username, perm, path);
}

std::string AnonymousAllowAllAuthorizer::get_perms(const std::string& username) {
    if (answers_as_anonymous(username)) return anonymous_perm.value_or("");
    return ftp::Authorizer::get_perms(username);
}

std::string AnonymousAllowAllAuthorizer::get_msg_login(const std::string& username) {
    if (answers_as_anonymous(username)) return kAnonymousLogin;
    return ftp::Authorizer::get_msg_login(username);
}

// --- file system ------------------------------------------------------------

std::string OrvalisFileSystem::ftp2fs(const std::string& ftp_path) {
    auto log = get_logger("ftp_server");
    log->info("Path conversion request: {}", log_safe(ftp_path));
    const std::string default_mapping = ftp::AbstractedFS::ftp2fs(ftp_path);
    const bool drive_c = ftp_path.size() >= 2 && (ftp_path[0] == 'c' || ftp_path[0] == 'C') && ftp_path[1] == ':';
    if (drive_c && ftp_path.find('/', 2) != std::string::npos) {
        // "C:/scan/x/a.pdf": drop the drive and the first folder, keep the rest.
        std::vector<std::string> pieces;
        std::size_t start = 0;
        for (;;) {
            std::size_t slash = ftp_path.find('/', start);
            pieces.push_back(ftp_path.substr(start, slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        const fs::path result = platform::utf8_path(root());
        std::string rest;
        for (std::size_t i = 2; i < pieces.size(); ++i) {
            if (!rest.empty()) rest += static_cast<char>(fs::path::preferred_separator);
            rest += pieces[i];
        }
        std::string mapped = rest.empty() ? root() : platform::utf8_text(result / platform::utf8_path(rest));
        log->info("Fixed path conversion: {} -> {}", log_safe(ftp_path), log_safe(mapped));
        return mapped;
    }
    log->info("Final path conversion: {} -> {}", log_safe(ftp_path), log_safe(default_mapping));
    return default_mapping;
}

// --- handler ------------------------------------------------------------------

void announce_receipt(const std::shared_ptr<const OrvalisHandlerSettings>& shared, const std::string& path,
                      std::uint64_t size) {
    if (shared && shared->receipt_listener) shared->receipt_listener(path, size);
}

void ask_first_receipt_shortcut(const std::shared_ptr<const OrvalisHandlerSettings>& shared, spdlog::logger& log) {
    if (!shared || !shared->settings_manager || shared->root_save_dir.empty()) return;
    try {
        ensure_shortcut_once(*shared->settings_manager, shared->root_save_dir, "global");
    } catch (const std::exception& e) {
        log.error("ensure_shortcut_once error: {}", e.what());
    }
}

std::atomic<std::shared_ptr<const OrvalisHandlerSettings>> OrvalisFTPHandler::shared_settings;

OrvalisFTPHandler::OrvalisFTPHandler(ftp::Connection& connection)
    : ftp::FTPHandler(connection), log_(get_logger("ftp_server")) {}

std::string loggable_command(const std::string& verb, const std::string& arg) {
    return ftp::loggable_verb(verb) + " " + ftp::loggable_argument(verb, arg);
}

void OrvalisFTPHandler::on_connect() {
    log_->info("FTP client connected: {}", remote_ip());
    log_->info("연결 정보: {}:{} / 로컬 주소: {}:{} / 원격 주소: {}:{}", remote_ip(), remote_port(), local_ip(),
               local_port(), remote_ip(), remote_port());
}

void OrvalisFTPHandler::on_disconnect() { log_->info("FTP client disconnected: {}", remote_ip()); }

void OrvalisFTPHandler::on_login(const std::string& username) {
    log_->info("FTP login: {} from {}", log_safe(username), remote_ip());
}

void OrvalisFTPHandler::on_file_received(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(platform::utf8_path(path), ec);
    log_->info("File received: {}, Size: {} bytes, From: {}",
               log_safe(platform::utf8_text(platform::utf8_path(path).filename())), ec ? 0 : size, remote_ip());
    const auto shared = shared_settings.load();
    announce_receipt(shared, path, ec ? 0 : size);
    ask_first_receipt_shortcut(shared, *log_);
}

void OrvalisFTPHandler::process_command(const std::string& verb, const std::string& arg) {
    const std::string line = loggable_command(verb, arg);
    log_->info("FTP 명령 실행: {}", line);
    try {
        ftp::FTPHandler::process_command(verb, arg);
    } catch (const std::exception& e) {
        log_->error("FTP 명령 처리 중 오류: {} - {}", line, log_safe(e.what()));
        throw;
    }
}

void OrvalisFTPHandler::ftp_STOR(const std::string& path, const std::string& mode) {
    log_->info("STOR 명령 실행: {} (모드: {})", log_safe(path), mode);
    try {
        // Printers send "jobs/05/a.pdf" without making the folders first.
        const fs::path folder = platform::utf8_path(path).parent_path();
        std::error_code ec;
        if (!folder.empty() && !fs::exists(folder, ec)) {
            if (fs::create_directories(folder, ec) || !ec)
                log_->info("폴더 생성됨: {}", log_safe(platform::utf8_text(folder)));
            else
                log_->error("폴더 생성 실패: {} - {}", log_safe(platform::utf8_text(folder)), ec.message());
        }
        log_->info("수정된 파일 경로: {}", log_safe(path));
        ftp::FTPHandler::ftp_STOR(path, mode);
    } catch (const std::exception& e) {
        log_->error("STOR 명령 처리 중 오류: {} -> {}", log_safe(path), log_safe(e.what()));
        throw;
    }
}

void OrvalisFTPHandler::ftp_CWD(const std::string& path) {
    log_->info("CWD 명령 실행: {}", log_safe(path));
    try {
        if (auto* f = fs()) log_->info("현재 경로: {}", log_safe(f->ftp2fs(f->cwd())));
        log_->info("대상 경로: {}", log_safe(path));
        std::error_code ec;
        if (!fs::exists(platform::utf8_path(path), ec))
            log_->error("경로가 존재하지 않음: {}", log_safe(path));
        else if (!fs::is_directory(platform::utf8_path(path), ec))
            log_->error("경로가 디렉토리가 아님: {}", log_safe(path));
        else if (!platform::is_readable(platform::utf8_path(path)))
            log_->error("경로에 읽기 권한 없음: {}", log_safe(path));
        ftp::FTPHandler::ftp_CWD(path);
    } catch (const std::exception& e) {
        log_->error("CWD 명령 처리 중 오류: {} - {}", log_safe(path), log_safe(e.what()));
        throw;
    }
}

void OrvalisFTPHandler::ftp_LIST(const std::string& path) {
    log_->info("LIST 명령 실행: {}", log_safe(path));
    try {
        ftp::FTPHandler::ftp_LIST(path);
    } catch (const std::exception& e) {
        log_->error("LIST 명령 처리 중 오류: {}", log_safe(e.what()));
        throw;
    }
}

void OrvalisFTPHandler::ftp_NLST(const std::string& path) {
    log_->info("NLST 명령 실행: {}", log_safe(path));
    try {
        ftp::FTPHandler::ftp_NLST(path);
    } catch (const std::exception& e) {
        log_->error("NLST 명령 처리 오류: {}", log_safe(e.what()));
        throw;
    }
}

void OrvalisFTPHandler::ftp_RETR(const std::string& path) {
    log_->info("RETR 명령 실행: {}", log_safe(path));
    try {
        ftp::FTPHandler::ftp_RETR(path);
    } catch (const std::exception& e) {
        log_->error("RETR 명령 처리 중 오류: {}", log_safe(e.what()));
        throw;
    }
}

void OrvalisFTPHandler::ftp_PASV(const std::string& arg) {
    log_->info("PASV 명령 실행");
    try {
        ftp::FTPHandler::ftp_PASV(arg);
    } catch (const std::exception& e) {
        log_->error("PASV 명령 처리 오류: {}", e.what());
        throw;
    }
}

}  // namespace orvalis
