#pragma once

// The file system one FTP session sees: FTP paths ("/a/b", always "/"
// separated, "/" being the user's home folder) mapped onto local paths under
// `root`. One object per logged-in session, created through the
// configuration's file-system factory.
//
// validpath() is the one confinement check: the handler's command gate calls
// it on every mapped path before a command touches the disk, whatever a
// subclass's ftp2fs() returned.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::ftp {

class FTPHandler;

// Makes `ftp_path` absolute against `cwd` and resolves "." and ".." without
// ever going above "/". Backslashes are taken as ordinary characters.
std::string normalize_ftp_path(std::string_view cwd, std::string_view ftp_path);

class AbstractedFS {
public:
    AbstractedFS(std::string root, FTPHandler* handler);
    virtual ~AbstractedFS() = default;
    AbstractedFS(const AbstractedFS&) = delete;
    AbstractedFS& operator=(const AbstractedFS&) = delete;

    const std::string& root() const { return root_; }
    // Current folder as an FTP path beginning with "/".
    const std::string& cwd() const { return cwd_; }
    void set_cwd(std::string ftp_path) { cwd_ = std::move(ftp_path); }
    FTPHandler* handler() const { return handler_; }

    // Absolute, normalised FTP path of `ftp_path` relative to the current folder.
    std::string ftpnorm(std::string_view ftp_path) const;
    // FTP path -> local path: ftpnorm() placed under root.
    virtual std::string ftp2fs(const std::string& ftp_path);
    // Local path -> FTP path ("/" for anything outside root).
    virtual std::string fs2ftp(const std::string& local_path);

    // True when `local_path`, with "..", "." and its links resolved one by
    // one (symbolic links; on Windows also junctions), lies inside root (root
    // itself included); a link whose target is missing counts as leading to
    // that target. On Windows letter case does not count.
    bool validpath(const std::string& local_path) const;
    // The same check, giving where the path really leads when it passes.
    std::optional<std::string> confined_real_path(const std::string& local_path) const;

    // Disk operations on local paths; they throw std::system_error (or
    // std::filesystem::filesystem_error) on failure.
    virtual void mkdir(const std::string& path);
    virtual void rmdir(const std::string& path);
    virtual void remove(const std::string& path);
    virtual void rename(const std::string& src, const std::string& dst);
    virtual void chmod(const std::string& path, unsigned mode);
    virtual void utime(const std::string& path, std::int64_t unix_time);
    virtual std::vector<std::string> listdir(const std::string& path);
    virtual bool isdir(const std::string& path);
    virtual bool isfile(const std::string& path);
    virtual bool lexists(const std::string& path);
    virtual std::uint64_t getsize(const std::string& path);
    virtual std::int64_t getmtime(const std::string& path);

private:
    std::string root_;
    std::string canonical_root_;
    std::string cwd_ = "/";
    FTPHandler* handler_;
};

}  // namespace orvalis::ftp
