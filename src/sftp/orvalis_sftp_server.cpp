#include "sftp/orvalis_sftp_server.h"

#include "platform/files.h"
#include "platform/real_path.h"
#include "platform/utf8_path.h"
#include "sftp/sftp_console_log.h"
#include "sftp/sftp_path.h"

#include <exception>
#include <system_error>
#include <thread>

namespace orvalis::sftp {
namespace fs = std::filesystem;

// ---------------------------------------------------------------- handle

OrvalisSFTPHandle::OrvalisSFTPHandle(fs::path filename_, std::uint32_t flags_, OrvalisSFTPServer& parent,
                                     PartFile part_)
    : filename(std::move(filename_)), parent_server(parent), flags(flags_), part(std::move(part_)) {}

fs::path OrvalisSFTPHandle::data_path() const { return part.empty() ? filename : platform::utf8_path(part.path()); }

long long OrvalisSFTPHandle::read(std::uint64_t offset, char* dest, std::size_t length) {
    std::string error;
    if (!readfile.is_open() && !readfile.open(data_path(), platform::PositionedFile::Mode::read, error)) {
        sftp_logger()->error("Error reading file: {}", log_safe(error));
        return -1;
    }
    long long n = readfile.read_at(offset, dest, length, error);
    if (n < 0) sftp_logger()->error("Error reading file: {}", log_safe(error));
    return n;
}

SftpStatus OrvalisSFTPHandle::write(std::uint64_t offset, const char* data, std::size_t length) {
    const std::string_view piece(data, length);
    return write(offset, std::span(&piece, 1)) == length ? SftpStatus::ok : SftpStatus::failure;
}

std::size_t OrvalisSFTPHandle::write(std::uint64_t offset, std::span<const std::string_view> pieces) {
    std::string error;
    if (!writefile.is_open()) {
        if (!writefile.open(data_path(), platform::PositionedFile::Mode::write, error)) {
            sftp_logger()->error("Error writing file: {}", log_safe(error));
            write_failed = true;
            return 0;
        }
        first_write = std::chrono::steady_clock::now();
        try {
            parent_server.writefile_trigger_once();
        } catch (const std::exception& e) {
            sftp_logger()->error("SFTP trigger error: {}", log_safe(e.what()));
        }
    }
    // Each write goes to the operating system before OK is answered, so an
    // acknowledged write is never held back in a buffer of ours.
    std::size_t length = 0;
    for (const auto& piece : pieces) length += piece.size();
    const std::size_t stored =
        (flags & open_flags::append) ? writefile.append(pieces, error) : writefile.write_at(offset, pieces, error);
    bytes_written += stored;
    if (stored < length) {
        sftp_logger()->error("Error writing file: {}", log_safe(error));
        write_failed = true;
    }
    return stored;
}

bool OrvalisSFTPHandle::close_files(std::string& error) {
    bool ok = readfile.close(error);
    ok = writefile.close(error) && ok;
    if (!ok) sftp_logger()->error("Error closing file: {}", log_safe(error));
    return ok;
}

std::string OrvalisSFTPHandle::set_aside() {
    if (!writefile.out_of_space()) return part.keep();
    // A full disk: the bytes could not be resumed there anyway, and would
    // only keep later uploads from getting room.
    const std::string temporary = part.path();
    const auto ec = part.discard();
    sftp_logger()->warn("Upload of {} failed for lack of space; its temporary file {} {}",
                        log_safe(platform::utf8_text(filename)), log_safe(temporary),
                        ec ? "could not be removed: " + log_safe(ec.message()) : std::string("removed"));
    return {};
}

SftpStatus OrvalisSFTPHandle::close() {
    std::string error;
    const bool closed = close_files(error);
    if (write_failed || !closed) {
        // Not what the client sent: the earlier file of the name stays.
        sftp_logger()->error("Upload of {} failed; its name is left as it was",
                             log_safe(platform::utf8_text(filename)));
        if (!part.empty()) {
            const std::string kept = set_aside();
            if (!kept.empty())
                sftp_logger()->warn("What arrived of {} stays in {}", log_safe(platform::utf8_text(filename)),
                                    log_safe(kept));
        }
        return SftpStatus::failure;
    }
    if (part.empty()) {
        if (bytes_written > 0) announce();
        return SftpStatus::ok;
    }
    // Only now does the upload take its name, replacing an older file
    // (an exclusive create never replaces one); when that fails the bytes
    // stay beside it.
    const bool exclusive = (flags & open_flags::create) && (flags & open_flags::exclusive);
    std::error_code ec;
    if (exclusive)
        ec = platform::rename_no_replace(platform::utf8_path(part.path()), filename);
    else
        fs::rename(platform::utf8_path(part.path()), filename, ec);
    // A file of that name held open for a moment by another program is
    // waited for, up to two seconds (on this session's own thread).
    std::error_code dir_ec;
    if (ec && !exclusive && platform::rename_may_succeed_later(ec) && !fs::is_directory(filename, dir_ec)) {
        sftp_logger()->info("Cannot replace {} yet ({}); trying again for a moment",
                            log_safe(platform::utf8_text(filename)), log_safe(ec.message()));
        for (int tries = 0; tries < 20 && ec && platform::rename_may_succeed_later(ec); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            fs::rename(platform::utf8_path(part.path()), filename, ec);
        }
    }
    if (ec) {
        sftp_logger()->error("Error renaming file: {} -> {}: {}", log_safe(part.path()),
                             log_safe(platform::utf8_text(filename)), log_safe(ec.message()));
        const std::string kept = part.keep();
        sftp_logger()->warn("What arrived of {} stays in {}", log_safe(platform::utf8_text(filename)), log_safe(kept));
        return SftpStatus::failure;
    }
    part.placed();
    announce();
    return SftpStatus::ok;
}

std::string OrvalisSFTPHandle::received_name(const fs::path& path) const {
    const auto relative = path.lexically_relative(parent_server.root_path);
    return platform::utf8_generic_text(relative.empty() ? path.filename() : relative);
}

void OrvalisSFTPHandle::announce() const {
    std::error_code ec;
    const auto size = fs::file_size(filename, ec);
    // The line the FTP servers write for a received file, too.
    sftp_logger()->info("File received: {}, Size: {} bytes, From: {}",
                        log_safe(platform::utf8_text(filename.filename())), ec ? 0 : size,
                        parent_server.server.client_address);
    // A file that no write opened (an empty upload) took no time.
    const auto taken = first_write == std::chrono::steady_clock::time_point{}
                           ? std::chrono::milliseconds::zero()
                           : std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                   first_write);
    parent_server.server.report(activity::FileReceived{received_name(filename), ec ? 0 : size, taken});
    if (const auto& receipts = parent_server.server.receipt_listener)
        receipts(platform::utf8_text(filename), ec ? 0 : size);
}

void OrvalisSFTPHandle::abandon() {
    // The write file is opened by the first write, so an open one means the
    // client sent data and never closed the file.
    const bool written = writefile.is_open();
    std::string error;
    close_files(error);
    if (written && part.empty()) {
        sftp_logger()->warn("Incomplete upload {} ({} bytes) from {}", log_safe(platform::utf8_text(filename)),
                            bytes_written, parent_server.server.client_address);
        // Written in place (an existing file opened without truncation): what arrived is in it.
        parent_server.server.report(
            activity::UploadCut{received_name(filename), bytes_written, received_name(filename)});
    } else if (written) {
        // A cut upload keeps what arrived beside its name and never takes it.
        const std::string kept = set_aside();
        if (!kept.empty())
            sftp_logger()->warn("Incomplete upload {} ({} bytes) from {}, kept as {}",
                                log_safe(platform::utf8_text(filename)), bytes_written,
                                parent_server.server.client_address, log_safe(kept));
        parent_server.server.report(activity::UploadCut{received_name(filename), bytes_written,
                                                        kept.empty() ? std::string() : received_name(platform::utf8_path(kept))});
    } else if (!part.empty()) {
        part.keep();  // opened and never written: an empty file beside the name
    }
}

std::optional<platform::FileAttributes> OrvalisSFTPHandle::stat() const {
    std::string error;
    auto attrs = platform::read_attributes(data_path(), error);
    if (!attrs) sftp_logger()->error("Error getting file stats: {}", log_safe(error));
    return attrs;
}

// ---------------------------------------------------------------- server

OrvalisSFTPServer::OrvalisSFTPServer(OrvalisSSHServer& server_) : server(server_), root_path(server_.root_path) {
    console_log("SFTP 인터페이스 초기화: " + platform::utf8_text(root_path));
}

std::optional<fs::path> OrvalisSFTPServer::map_path(std::string_view client_path) const {
    auto local = map_client_path(root_path, client_path);
    if (!local) {
        sftp_logger()->warn("수신 폴더 밖의 경로 거부: {}", log_safe(client_path));
        server.report(activity::PathRefused{std::string(client_path)});
        return local;
    }
    // The temporary files of uploads are the server's own: no client may
    // name one, by any spelling (on Windows the real path gives the long
    // name behind a short 8.3 one), nor create a file of that form.
    const auto real = platform::real_path(*local);
    if (names_upload_temporary(canonicalize_path(client_path)) ||
        (real && is_upload_temporary_name(platform::utf8_text(real->filename())))) {
        sftp_logger()->warn("Refused a name reserved for uploads in progress: {}", log_safe(client_path));
        return std::nullopt;
    }
    return local;
}

std::string OrvalisSFTPServer::canonicalize(std::string_view path) const { return canonicalize_path(path); }

std::optional<std::vector<NameEntry>> OrvalisSFTPServer::list_folder(std::string_view path) {
    auto local = map_path(path);
    if (!local) return std::nullopt;
    console_log("폴더 목록 요청: " + platform::utf8_text(*local));
    try {
        std::vector<NameEntry> entries;
        for (const auto& entry : fs::directory_iterator(*local)) {
            // Uploads in progress are not shown: no client could act on them.
            if (is_upload_temporary_name(platform::utf8_text(entry.path().filename()))) continue;
            std::string error;
            auto attrs = platform::read_attributes(entry.path(), error);
            if (!attrs) throw std::runtime_error(platform::utf8_text(entry.path()) + ": " + error);
            entries.push_back({platform::utf8_text(entry.path().filename()), *attrs});
        }
        return entries;
    } catch (const std::exception& e) {
        sftp_logger()->error("Error listing folder: {}", log_safe(e.what()));
        return std::nullopt;
    }
}

std::unique_ptr<OrvalisSFTPHandle> OrvalisSFTPServer::open(std::string_view path, std::uint32_t flags,
                                                           const SetAttributes&) {
    auto local = map_path(path);
    if (!local) return nullptr;
    console_log("파일 열기: " + platform::utf8_text(*local));
    try {
        fs::create_directories(local->parent_path());
        PartFile part;
        if (flags & open_flags::write) {
            std::error_code ec;
            const bool exists = fs::exists(*local, ec);
            if ((flags & open_flags::create) && (flags & open_flags::exclusive) && exists)
                throw std::runtime_error(platform::utf8_text(*local) + ": File exists");
            // A new upload (the file is created or cut) goes to a temporary
            // file of its own, renamed at CLOSE: the name never shows a file
            // still arriving or cut short, and an older file stays until
            // then. The temporary file is new (it never replaces a file) and
            // exists from now on, so that an upload closed without writes
            // leaves an empty file. Other writes work on the file in place.
            if (((flags & open_flags::create) && !exists) || (flags & open_flags::truncate)) {
                if (fs::is_directory(*local, ec))
                    throw std::runtime_error(platform::utf8_text(*local) + ": Is a directory");
                // An exclusive create must also fail while another session
                // is still writing a new file of that name.
                const bool exclusive = (flags & open_flags::create) && (flags & open_flags::exclusive);
                part = exclusive ? PartFile::reserve_sole(platform::utf8_text(*local))
                                 : PartFile::reserve(platform::utf8_text(*local));
                if (part.empty())
                    throw std::runtime_error(platform::utf8_text(*local) + ": File exists (upload in progress)");
                const auto create_ec = part.create(
                    [](const std::string& temporary) { return platform::create_new_file(platform::utf8_path(temporary)); });
                if (create_ec) throw std::runtime_error(part.path() + ": " + create_ec.message());
            }
        }
        auto handle = std::make_unique<OrvalisSFTPHandle>(*local, flags, *this, std::move(part));
        console_log("파일 열기 성공: " + platform::utf8_text(local->filename()));
        return handle;
    } catch (const std::exception& e) {
        sftp_logger()->error("Error opening file: {}", log_safe(e.what()));
        return nullptr;
    }
}

SftpStatus OrvalisSFTPServer::remove(std::string_view path) {
    auto local = map_path(path);
    if (!local) return SftpStatus::failure;
    try {
        if (fs::is_directory(*local)) throw std::runtime_error(platform::utf8_text(*local) + ": Is a directory");
        fs::path p = *local;
        if (!fs::remove(p)) throw std::runtime_error(platform::utf8_text(*local) + ": No such file");
        console_log("파일 삭제: " + platform::utf8_text(*local));
        return SftpStatus::ok;
    } catch (const std::exception& e) {
        sftp_logger()->error("Error removing file: {}", log_safe(e.what()));
        return SftpStatus::failure;
    }
}

SftpStatus OrvalisSFTPServer::rename(std::string_view old_path, std::string_view new_path) {
    auto from = map_path(old_path);
    auto to = map_path(new_path);
    if (!from || !to) return SftpStatus::failure;
    try {
        if (path_is_inside(*from, root_path)) throw std::runtime_error("the receive folder itself cannot be renamed");
        // SFTP version 3: a rename never replaces an existing name.
        std::error_code ec;
        if (fs::exists(fs::symlink_status(*to, ec)))
            throw std::runtime_error(platform::utf8_text(*to) + ": File exists");
        fs::rename(*from, *to);
        console_log("파일 이름 변경: " + platform::utf8_text(*from) + " -> " + platform::utf8_text(*to));
        return SftpStatus::ok;
    } catch (const std::exception& e) {
        sftp_logger()->error("Error renaming file: {}", log_safe(e.what()));
        return SftpStatus::failure;
    }
}

SftpStatus OrvalisSFTPServer::mkdir(std::string_view path, const SetAttributes&) {
    auto local = map_path(path);
    if (!local) return SftpStatus::failure;
    try {
        fs::create_directories(*local);
        if (!fs::is_directory(*local)) throw std::runtime_error(platform::utf8_text(*local) + ": Not a directory");
        console_log("디렉토리 생성: " + platform::utf8_text(*local));
        return SftpStatus::ok;
    } catch (const std::exception& e) {
        sftp_logger()->error("Error creating directory: {}", log_safe(e.what()));
        return SftpStatus::failure;
    }
}

SftpStatus OrvalisSFTPServer::rmdir(std::string_view path) {
    auto local = map_path(path);
    if (!local) return SftpStatus::failure;
    try {
        if (path_is_inside(*local, root_path)) throw std::runtime_error("the receive folder itself cannot be removed");
        if (!fs::is_directory(*local)) throw std::runtime_error(platform::utf8_text(*local) + ": Not a directory");
        fs::remove(*local);  // fails on a folder that is not empty
        console_log("디렉토리 삭제: " + platform::utf8_text(*local));
        return SftpStatus::ok;
    } catch (const std::exception& e) {
        sftp_logger()->error("Error removing directory: {}", log_safe(e.what()));
        return SftpStatus::failure;
    }
}

std::optional<platform::FileAttributes> OrvalisSFTPServer::stat(std::string_view path) {
    auto local = map_path(path);
    if (!local) return std::nullopt;
    std::string error;
    auto attrs = platform::read_attributes(*local, error);
    if (!attrs) sftp_logger()->error("Error getting file stats: {}", log_safe(error));
    return attrs;
}

std::optional<platform::FileAttributes> OrvalisSFTPServer::lstat(std::string_view path) {
    // The service never creates links, so the target's attributes serve.
    return stat(path);
}

SftpStatus OrvalisSFTPServer::chattr(std::string_view path, const SetAttributes& attr) {
    auto local = map_path(path);
    if (!local) return SftpStatus::failure;
    try {
        if (!fs::exists(*local)) throw std::runtime_error(platform::utf8_text(*local) + ": No such file");
        // Only permissions are applied; size, owner and times are ignored.
        if (attr.permissions)
            fs::permissions(*local, static_cast<fs::perms>(*attr.permissions & 0777), fs::perm_options::replace);
        console_log("파일 속성 변경: " + platform::utf8_text(*local));
        return SftpStatus::ok;
    } catch (const std::exception& e) {
        sftp_logger()->error("Error changing file attributes: {}", log_safe(e.what()));
        return SftpStatus::failure;
    }
}

void OrvalisSFTPServer::writefile_trigger_once() {
    if (_shortcut_done) return;
    try {
        if (server.shortcut_hook)
            server.shortcut_hook(server.settings_manager, platform::utf8_text(root_path), "global");
    } catch (const std::exception& e) {
        sftp_logger()->error("ensure_shortcut_once error: {}", log_safe(e.what()));
    }
    _shortcut_done = true;
}

}  // namespace orvalis::sftp
