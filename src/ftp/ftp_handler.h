#pragma once

// The plain FTP server's sessions: the program's authorizer, file system and
// handler on top of the FTP engine. Shared by the FTP and FTPS servers'
// sources and their tests; the rest of the program sees only the managers
// (ftp_server.h, ftps_server.h).

#include "ftp/engine/authorizer.h"
#include "ftp/engine/filesystem.h"
#include "ftp/engine/handler.h"
#include "log/logger.h"
#include "receive/upload_receipt.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvalis {

class SettingsManager;

inline constexpr const char* kFullPermissions = "elradfmw";

// With anonymous-all on, every user name and password logs in, into the
// recorded anonymous home with the recorded rights; otherwise only the
// user table counts.
class AnonymousAllowAllAuthorizer : public ftp::Authorizer {
public:
    explicit AnonymousAllowAllAuthorizer(bool allow_anonymous_all);

    void add_anonymous(const std::string& homedir, const std::string& perm);

    bool validate_authentication(const std::string& username, const std::string& password,
                                 ftp::FTPHandler& handler) override;
    std::string get_home_dir(const std::string& username) override;
    bool has_perm(const std::string& username, char perm, const std::string& path = {}) override;
    std::string get_perms(const std::string& username) override;
    std::string get_msg_login(const std::string& username) override;

    static constexpr std::size_t kMaxRememberedNames = 256;

    const bool allow_anonymous_all;
    std::optional<std::string> anonymous_homedir;
    std::optional<std::string> anonymous_perm;

protected:
    // Enters `username` with the anonymous home and rights (bounded table).
    void remember_anonymous_name(const std::string& username);

private:
    bool answers_as_anonymous(const std::string& username) const;
};

// Maps printer paths such as "C:/scan/a.pdf" onto the home folder (the drive
// and the first folder name stand for the receive folder itself); everything
// else maps the engine's way. The engine confines every result to the home.
class OrvalisFileSystem : public ftp::AbstractedFS {
public:
    using ftp::AbstractedFS::AbstractedFS;
    std::string ftp2fs(const std::string& ftp_path) override;
};

// Settings every FTP session shares; replaced by every start.
struct OrvalisHandlerSettings {
    SettingsManager* settings_manager = nullptr;
    std::string root_save_dir;
    // The manager's arrival notice; may be empty.
    ReceiptListener receipt_listener;
};

class OrvalisFTPHandler : public ftp::FTPHandler {
public:
    explicit OrvalisFTPHandler(ftp::Connection& connection);

    void on_connect() override;
    void on_disconnect() override;
    void on_login(const std::string& username) override;
    void on_file_received(const std::string& path) override;
    void process_command(const std::string& verb, const std::string& arg) override;

    void ftp_STOR(const std::string& path, const std::string& mode) override;
    void ftp_CWD(const std::string& path) override;
    void ftp_LIST(const std::string& path) override;
    void ftp_NLST(const std::string& path) override;
    void ftp_RETR(const std::string& path) override;
    void ftp_PASV(const std::string& arg) override;

    // Replaced by every start on the GUI thread; read by sessions.
    static std::atomic<std::shared_ptr<const OrvalisHandlerSettings>> shared_settings;

private:
    Logger log_;
};

// After a complete upload: the arrival notice, when the start was given one.
void announce_receipt(const std::shared_ptr<const OrvalisHandlerSettings>& shared, const std::string& path,
                      std::uint64_t size);

// After a complete upload: the desktop shortcut of the first receipt.
void ask_first_receipt_shortcut(const std::shared_ptr<const OrvalisHandlerSettings>& shared, spdlog::logger& log);

// Line for a command in the log: client text made safe for the log, and a
// line that carries a password (any verb that begins with PASS) masked.
std::string loggable_command(const std::string& verb, const std::string& arg);

}  // namespace orvalis
