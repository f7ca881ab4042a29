#pragma once

// The file operations of the SFTP service, confined to the receive folder.
// One OrvalisSFTPServer per SFTP session; one OrvalisSFTPHandle per open
// file. Every call for one session comes from that session's thread.

#include "platform/positioned_file.h"
#include "sftp/orvalis_ssh_server.h"
#include "receive/upload_receipt.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::sftp {

// Status codes of SFTP version 3.
enum class SftpStatus : std::uint32_t {
    ok = 0,
    eof = 1,
    no_such_file = 2,
    permission_denied = 3,
    failure = 4,
    bad_message = 5,
    no_connection = 6,
    connection_lost = 7,
    op_unsupported = 8,
};

// Open flags of SFTP version 3.
namespace open_flags {
inline constexpr std::uint32_t read = 0x01;
inline constexpr std::uint32_t write = 0x02;
inline constexpr std::uint32_t append = 0x04;
inline constexpr std::uint32_t create = 0x08;
inline constexpr std::uint32_t truncate = 0x10;
inline constexpr std::uint32_t exclusive = 0x20;
}  // namespace open_flags

// Attributes a client sends with OPEN, MKDIR and SETSTAT; absent fields were
// not sent.
struct SetAttributes {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> uid, gid;
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint32_t> atime, mtime;
};

// One entry of a folder listing.
struct NameEntry {
    std::string filename;
    platform::FileAttributes attributes;
};

class OrvalisSFTPServer;

class OrvalisSFTPHandle {
public:
    OrvalisSFTPHandle(std::filesystem::path filename, std::uint32_t flags, OrvalisSFTPServer& parent_server,
                      PartFile part = {});

    // Reads up to `length` bytes at `offset` into `dest`; returns the count
    // (0 at the end of the file) or -1 when the file cannot be read.
    long long read(std::uint64_t offset, char* dest, std::size_t length);
    // Stores the bytes at `offset` and hands them to the operating system
    // before it returns OK.
    SftpStatus write(std::uint64_t offset, const char* data, std::size_t length);
    // Stores the pieces one after the other from `offset` on, as one write
    // of the pieces joined, and hands them to the operating system before it
    // returns. Returns the bytes stored: all of them, or fewer when an error
    // (logged) stopped the write.
    std::size_t write(std::uint64_t offset, std::span<const std::string_view> pieces);
    // Closes the file; a new upload then takes its name (renamed from its
    // temporary file, replacing an older file of that name; an exclusive
    // create never replaces one). After a write that failed the upload never
    // takes its name and the answer is a failure.
    SftpStatus close();
    // Attributes of the open file (FSTAT).
    std::optional<platform::FileAttributes> stat() const;
    // Closes a handle that the session leaves open (the client went away or
    // closed its channel). A handle that had received writes was an upload
    // cut short; it is logged as incomplete.
    void abandon();

    const std::filesystem::path filename;
    OrvalisSFTPServer& parent_server;
    const std::uint32_t flags;
    // A new upload (opened with create or truncate) is written here until
    // CLOSE; empty when the handle works on `filename` in place.
    PartFile part;
    platform::PositionedFile readfile;
    platform::PositionedFile writefile;
    // Bytes stored by write() so far.
    std::uint64_t bytes_written = 0;
    // When the first write opened the file: a received file's time taken
    // runs from here to its final name.
    std::chrono::steady_clock::time_point first_write;
    // A write (or the opening for it) failed: the file is not what the
    // client sent.
    bool write_failed = false;

private:
    // An upload that does not take its name: what arrived is kept beside
    // it, or removed when the disk is full. Returns where it is kept.
    std::string set_aside();
    // `path` relative to the receive folder, for the session's events.
    std::string received_name(const std::filesystem::path& path) const;
    // The file the handle reads and writes: the temporary one of a new upload.
    std::filesystem::path data_path() const;
    bool close_files(std::string& error);
    // Tells the session's receipt listener that `filename` has arrived.
    void announce() const;
};

class OrvalisSFTPServer {
public:
    explicit OrvalisSFTPServer(OrvalisSSHServer& server);

    // The mapped local path, or nullopt (logged) when it lies outside the
    // receive folder.
    std::optional<std::filesystem::path> map_path(std::string_view client_path) const;

    std::optional<std::vector<NameEntry>> list_folder(std::string_view path);
    std::unique_ptr<OrvalisSFTPHandle> open(std::string_view path, std::uint32_t flags, const SetAttributes& attr);
    SftpStatus remove(std::string_view path);
    SftpStatus rename(std::string_view old_path, std::string_view new_path);
    SftpStatus mkdir(std::string_view path, const SetAttributes& attr);
    SftpStatus rmdir(std::string_view path);
    std::optional<platform::FileAttributes> stat(std::string_view path);
    // Like stat, without following a final link.
    std::optional<platform::FileAttributes> lstat(std::string_view path);
    SftpStatus chattr(std::string_view path, const SetAttributes& attr);
    std::string canonicalize(std::string_view path) const;

    // Called by the handles at their first write: the first-receipt shortcut,
    // at most once per session.
    void writefile_trigger_once();

    OrvalisSSHServer& server;
    const std::filesystem::path root_path;
    bool _shortcut_done = false;
};

}  // namespace orvalis::sftp
