#pragma once

// The FTP engine's file access: facts of a path, its time and mode, rename
// and remove, an open file read or written from start to end, and uploads
// moved from a socket into a file. One implementation per operating system
// (file_io_posix.cpp, file_io_win.cpp). Paths are UTF-8.

#include "platform/real_path.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace orvalis::platform {

// What a listing shows of a file system entry.
struct FileStatus {
    bool is_dir = false;
    bool is_link = false;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since 1970-01-01 UTC
    unsigned mode = 0;       // permission bits (0777)
    std::uint64_t nlink = 1;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
};

// Facts of `path` (symbolic links followed; is_link from the link itself).
std::optional<FileStatus> file_status(const std::string& path, std::error_code& ec);

void set_mtime(const std::string& path, std::int64_t unix_time, std::error_code& ec);
void set_mode(const std::string& path, unsigned mode, std::error_code& ec);
// Gives the file `from` the name `to`, replacing a file of that name.
void rename_file(const std::string& from, const std::string& to, std::error_code& ec);
void remove_file(const std::string& path, std::error_code& ec);

// An open regular file. Reads and writes may run on any thread, one at a time.
class File {
public:
    enum class Mode { read, truncate, append, write_at, exclusive };

    static std::unique_ptr<File> open(const std::string& path, Mode mode, std::uint64_t offset, std::error_code& ec);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // 0 at end of file.
    std::size_t read(char* buffer, std::size_t size, std::error_code& ec);
    std::error_code write_all(const char* data, std::size_t size);
    std::uint64_t size(std::error_code& ec) const;
    std::error_code close();

private:
    friend class SocketToFile;
    // A file descriptor, or on Windows a file HANDLE.
    using Native = std::intptr_t;
    explicit File(Native fd) : fd_(fd) {}
    Native fd_;
};

// What File::open() asks of the platform's open for each mode. A file is
// never created through a link, so a link in the home folder whose target
// is missing makes nothing appear where it points.
inline FileAccess file_access(File::Mode mode) {
    if (mode == File::Mode::read) return FileAccess::read;
    return mode == File::Mode::append ? FileAccess::append : FileAccess::write;
}
inline FileOpening file_opening(File::Mode mode) {
    if (mode == File::Mode::read) return FileOpening::existing;
    return mode == File::Mode::exclusive ? FileOpening::only_new : FileOpening::existing_or_new;
}

// Moves the bytes of an upload from a connected socket straight into the
// file without copying them through this process (on Linux: splice through
// a pipe). create() returns null where that is not available.
class SocketToFile {
public:
    static std::unique_ptr<SocketToFile> create();
    ~SocketToFile();
    SocketToFile(const SocketToFile&) = delete;
    SocketToFile& operator=(const SocketToFile&) = delete;

    struct Result {
        std::size_t bytes = 0;       // now in the file
        std::error_code socket_ec;   // operation_would_block: nothing at hand
        bool socket_eof = false;     // the sender has finished
        std::error_code file_ec;     // the file could not take them
    };
    // Moves what the non-blocking `socket` has at hand, at most chunk() bytes.
    Result move(int socket, File& file);
    std::size_t chunk() const { return chunk_; }

private:
    SocketToFile(int read_end, int write_end, std::size_t chunk)
        : read_end_(read_end), write_end_(write_end), chunk_(chunk) {}
    std::error_code drain(File& file, std::size_t size);
    int read_end_;
    int write_end_;
    std::size_t chunk_;
    bool copy_out_ = false;  // the file refuses splice (append mode, some file systems)
};

}  // namespace orvalis::platform
