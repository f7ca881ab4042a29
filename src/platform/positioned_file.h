#pragma once

// The file access of the SFTP service: positioned reads and writes on an
// open file, the attributes that SFTP reports, and creating a new file. One
// implementation per system (positioned_file_posix.cpp, _win.cpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace orvalis::platform {

// Attributes of a file system entry in the form SFTP version 3 carries them.
struct FileAttributes {
    std::uint64_t size = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint32_t permissions = 0;  // type bits and mode bits, as st_mode
    std::uint32_t atime = 0;
    std::uint32_t mtime = 0;
    bool is_directory = false;
};

// Attributes of `path`, following links; nullopt with `error` set on failure.
std::optional<FileAttributes> read_attributes(const std::filesystem::path& path, std::string& error);

// An open file, used with explicit offsets; closes itself on destruction.
class PositionedFile {
public:
    enum class Mode { read, write };

    PositionedFile() = default;
    ~PositionedFile();
    PositionedFile(const PositionedFile&) = delete;
    PositionedFile& operator=(const PositionedFile&) = delete;

    // Opens for reading, or for writing (created when missing, never cut).
    bool open(const std::filesystem::path& path, Mode mode, std::string& error);
    bool is_open() const { return fd_ >= 0; }
    // Reads up to `length` bytes at `offset`; returns the count (0 at the
    // end of the file) or -1 with `error` set.
    long long read_at(std::uint64_t offset, char* data, std::size_t length, std::string& error);
    // Writes the pieces one after the other from `offset` on, straight to the
    // operating system (no buffer of ours holds them afterwards) and in as
    // few system calls as it allows; returns how many bytes reached the file
    // (all of them, or fewer with `error` set).
    std::size_t write_at(std::uint64_t offset, std::span<const std::string_view> pieces, std::string& error);
    // Writes the pieces at the current end of the file; returns the bytes
    // stored, as write_at() does.
    std::size_t append(std::span<const std::string_view> pieces, std::string& error);
    bool close(std::string& error);
    // True once a write failed because the disk (or the quota) was full.
    bool out_of_space() const { return out_of_space_; }

private:
    int fd_ = -1;
    bool out_of_space_ = false;
};

// Creates a new, empty file at `path`; never opens an existing one (that
// gives std::errc::file_exists).
std::error_code create_new_file(const std::filesystem::path& path);

// Text of the last system error.
std::string last_system_error();

}  // namespace orvalis::platform
