#include "real_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace orvalis::platform {
namespace {

// As many links as Linux itself follows on one path.
constexpr int kMaxLinks = 40;

std::error_code last_error() { return {errno, std::generic_category()}; }

int open_flags(FileAccess access) {
    switch (access) {
        case FileAccess::read: return O_RDONLY | O_CLOEXEC;
        case FileAccess::write: return O_WRONLY | O_CLOEXEC;
        case FileAccess::append: return O_WRONLY | O_APPEND | O_CLOEXEC;
    }
    return O_RDONLY | O_CLOEXEC;
}

// Puts the names of `path` on top of `ahead`, its first name last.
void push_names(std::vector<fs::path>& ahead, const fs::path& path) {
    const std::vector<fs::path> names(path.begin(), path.end());
    ahead.insert(ahead.end(), names.rbegin(), names.rend());
}

}  // namespace

std::optional<fs::path> real_path(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    // The names still to walk, the next one last; a link puts its target's
    // names in its place.
    std::vector<fs::path> ahead;
    push_names(ahead, absolute.relative_path());
    fs::path done = absolute.root_path();
    int links = 0;
    // Once a name is missing, nothing below it exists either: the rest is
    // kept as written.
    bool missing = false;
    while (!ahead.empty()) {
        const fs::path name = std::move(ahead.back());
        ahead.pop_back();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // After the links before it are followed, as the kernel takes it.
            done = done.parent_path();
            missing = false;
            continue;
        }
        fs::path next = done / name;
        if (!missing) {
            struct stat st {};
            if (::lstat(next.c_str(), &st) != 0) {
                // A name that is not there, lies below a file, or is too
                // long to be there leads nowhere else; anything else (no
                // permission to look) leaves the destination unknown.
                if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) return std::nullopt;
                missing = true;
            } else if (S_ISLNK(st.st_mode)) {
                // Followed also when its target is missing: that target is
                // where a file made through the link would be created.
                if (++links > kMaxLinks) return std::nullopt;
                const fs::path target = fs::read_symlink(next, ec);
                if (ec || target.empty()) return std::nullopt;
                if (target.is_absolute()) done = target.root_path();
                push_names(ahead, target.relative_path());
                continue;
            }
        }
        done = std::move(next);
    }
    return done;
}

bool path_is_within(const fs::path& root, const fs::path& candidate) {
    // A trailing separator leaves an empty last element; it must not count.
    auto root_end = root.end();
    if (root_end != root.begin() && std::prev(root_end)->empty()) --root_end;
    auto c = candidate.begin();
    for (auto r = root.begin(); r != root_end; ++r, ++c) {
        // /srv/scan2 is not within /srv/scan, because whole names are compared.
        if (c == candidate.end() || *c != *r) return false;
    }
    return true;
}

std::optional<NativeFile> open_file(const fs::path& path, FileAccess access, FileOpening opening,
                                    std::error_code& ec) {
    const int flags = open_flags(access);
    if (opening == FileOpening::only_new) {
        // O_EXCL never follows a link in the last place, not even one to nothing.
        const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd < 0) {
            ec = last_error();
            return std::nullopt;
        }
        ec.clear();
        return fd;
    }
    // An existing file is opened through its links; a missing one is made
    // with O_EXCL, which a link in its place (to nothing) refuses. Another
    // process may make or remove the name in between: a few rounds.
    for (int round = 0; round < 3; ++round) {
        const int fd = ::open(path.c_str(), flags);
        if (fd >= 0) {
            ec.clear();
            return fd;
        }
        if (errno != ENOENT || opening == FileOpening::existing) {
            ec = last_error();
            return std::nullopt;
        }
        const int made = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (made >= 0) {
            ec.clear();
            return made;
        }
        if (errno != EEXIST) {
            ec = last_error();
            return std::nullopt;
        }
    }
    // The name exists and yet opens nothing: a link whose target is missing.
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return std::nullopt;
}

}  // namespace orvalis::platform
