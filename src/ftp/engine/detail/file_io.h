#pragma once

// The engine's file and clock access, one implementation per operating
// system (file_io_posix.cpp here).

#include "../listing.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace orvalis::ftp::detail {

struct BrokenDownTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

BrokenDownTime broken_down_time(std::int64_t unix_time, bool gmt);
std::optional<std::int64_t> unix_time_from_utc(const BrokenDownTime& t);
std::int64_t now_unix();

// Facts of `path` (symbolic links followed; is_link from the link itself).
std::optional<FileFacts> stat_path(const std::string& path, std::string name, std::error_code& ec);

void set_mtime(const std::string& path, std::int64_t unix_time, std::error_code& ec);
void set_mode(const std::string& path, unsigned mode, std::error_code& ec);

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
    explicit File(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace orvalis::ftp::detail
