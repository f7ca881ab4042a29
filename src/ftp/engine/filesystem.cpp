#include "filesystem.h"

#include "listing.h"
#include "platform/file_io.h"
#include "platform/utf8_path.h"
#include "platform/real_path.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace orvalis::ftp {
using platform::utf8_path;
namespace {

// Where `path` really leads (its links followed one by one, also junctions
// on Windows, a link whose target is missing to that target), or nullopt
// when that cannot be found out (a link that leads to itself, a folder that
// may not be looked into).
std::optional<std::string> canonical_form(const std::string& path) {
    const auto real = platform::real_path(utf8_path(path));
    if (!real) {
        return std::nullopt;
    }
    std::string s = platform::utf8_generic_text(*real);
    while (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

}  // namespace

std::string normalize_ftp_path(std::string_view cwd, std::string_view ftp_path) {
    std::string joined;
    if (!ftp_path.empty() && ftp_path.front() == '/') {
        joined = ftp_path;
    } else {
        joined = cwd;
        joined += '/';
        joined += ftp_path;
    }
    // The parts are views into `joined`, which must stay unchanged until `out` is built. With cwd
    // "/a/b" and "../c", `joined` is "/a/b/../c", ".." pops "b", and the result is "/a/c".
    std::vector<std::string_view> parts;
    std::string_view rest = joined;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (piece.empty() || piece == ".") {
            continue;
        }
        if (piece == "..") {
            // At the top ".." is simply dropped, so "/../x" becomes "/x".
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(piece);
    }
    std::string out;
    for (auto piece : parts) {
        out += '/';
        out += piece;
    }
    return out.empty() ? std::string("/") : out;
}

AbstractedFS::AbstractedFS(std::string root, FTPHandler* handler)
    : root_(platform::utf8_generic_text(fs::absolute(utf8_path(root)).lexically_normal())), handler_(handler) {
    while (root_.size() > 1 && root_.back() == '/') {
        root_.pop_back();
    }
    // A home that cannot be resolved is compared as written.
    canonical_root_ = canonical_form(root_).value_or(root_);
}

std::string AbstractedFS::ftpnorm(std::string_view ftp_path) const { return normalize_ftp_path(cwd_, ftp_path); }

std::string AbstractedFS::ftp2fs(const std::string& ftp_path) {
    const std::string p = ftpnorm(ftp_path);
    if (p == "/") {
        return root_;
    }
    return platform::utf8_generic_text(utf8_path(root_) / utf8_path(p.substr(1)));
}

std::string AbstractedFS::fs2ftp(const std::string& local_path) {
    const std::string p = platform::utf8_generic_text(fs::absolute(utf8_path(local_path)).lexically_normal());
    if (p == root_ || p == root_ + "/") {
        return "/";
    }
    if (p.size() > root_.size() && p.compare(0, root_.size(), root_) == 0 && p[root_.size()] == '/') {
        return normalize_ftp_path("/", p.substr(root_.size()));
    }
    return "/";
}

bool AbstractedFS::validpath(const std::string& local_path) const { return confined_real_path(local_path).has_value(); }

std::optional<std::string> AbstractedFS::confined_real_path(const std::string& local_path) const {
    // The single confinement check: every path a command touches is resolved
    // ("..", "." and every link on the way, also one whose target does not
    // exist yet: a file made through it would land there) and must stay
    // inside the home folder.
    if (local_path.empty()) {
        return std::nullopt;
    }
    // A path whose destination cannot be found out is refused. Names are
    // compared as the file system compares them (on Windows without regard
    // to letter case).
    auto real = canonical_form(local_path);
    if (!real || !platform::path_is_within(utf8_path(canonical_root_), utf8_path(*real))) {
        return std::nullopt;
    }
    return real;
}

void AbstractedFS::mkdir(const std::string& path) {
    std::error_code ec;
    // create_directory() returns false without setting an error when the folder already exists, so
    // that case gets file_exists.
    if (!fs::create_directory(utf8_path(path), ec)) {
        throw fs::filesystem_error("mkdir", utf8_path(path), ec ? ec : std::make_error_code(std::errc::file_exists));
    }
}

void AbstractedFS::rmdir(const std::string& path) {
    std::error_code ec;
    // symlink_status() does not follow links, so a link to a folder is refused here and is left to
    // remove().
    if (!fs::is_directory(fs::symlink_status(utf8_path(path), ec))) {
        throw fs::filesystem_error("rmdir", utf8_path(path), std::make_error_code(std::errc::not_a_directory));
    }
    if (!fs::remove(utf8_path(path), ec) || ec) {
        throw fs::filesystem_error("rmdir", utf8_path(path), ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    }
}

void AbstractedFS::remove(const std::string& path) {
    std::error_code ec;
    // A missing path passes this test and is reported by the removal below, where false without an
    // error means there was nothing to delete.
    if (fs::is_directory(fs::symlink_status(utf8_path(path), ec))) {
        throw fs::filesystem_error("remove", utf8_path(path), std::make_error_code(std::errc::is_a_directory));
    }
    if (!fs::remove(utf8_path(path), ec) || ec) {
        throw fs::filesystem_error("remove", utf8_path(path),
                                   ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    }
}

// An existing file at `dst` is replaced without an error.
void AbstractedFS::rename(const std::string& src, const std::string& dst) { fs::rename(utf8_path(src), utf8_path(dst)); }

void AbstractedFS::chmod(const std::string& path, unsigned mode) {
    std::error_code ec;
    platform::set_mode(path, mode, ec);
    if (ec) {
        throw fs::filesystem_error("chmod", utf8_path(path), ec);
    }
}

void AbstractedFS::utime(const std::string& path, std::int64_t unix_time) {
    std::error_code ec;
    platform::set_mtime(path, unix_time, ec);
    if (ec) {
        throw fs::filesystem_error("utime", utf8_path(path), ec);
    }
}

std::vector<std::string> AbstractedFS::listdir(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(utf8_path(path))) {
        names.push_back(platform::utf8_generic_text(entry.path().filename()));
    }
    return names;
}

bool AbstractedFS::isdir(const std::string& path) {
    std::error_code ec;
    // Follows links, so a link to a folder counts as a folder; an error yields false.
    return fs::is_directory(utf8_path(path), ec);
}

bool AbstractedFS::isfile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(utf8_path(path), ec);
}

bool AbstractedFS::lexists(const std::string& path) {
    std::error_code ec;
    // Looks at the link itself, so a dangling link still counts as existing.
    return fs::exists(fs::symlink_status(utf8_path(path), ec));
}

std::uint64_t AbstractedFS::getsize(const std::string& path) { return fs::file_size(utf8_path(path)); }

std::int64_t AbstractedFS::getmtime(const std::string& path) {
    std::error_code ec;
    auto facts = stat_path(path, {}, ec);
    if (!facts) {
        throw fs::filesystem_error("stat", utf8_path(path), ec);
    }
    return facts->mtime;
}

}  // namespace orvalis::ftp
