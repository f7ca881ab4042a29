#include "sftp/sftp_path.h"

#include "platform/real_path.h"
#include "platform/utf8_path.h"

#include <vector>

namespace orvalis::sftp {
namespace fs = std::filesystem;

std::string canonicalize_path(std::string_view client_path) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= client_path.size()) {
        std::size_t next = client_path.find('/', pos);
        if (next == std::string_view::npos) next = client_path.size();
        std::string_view part = client_path.substr(pos, next - pos);
        if (part.empty() || part == ".") {
            // nothing: repeated separators and "." add no component
        } else if (part == "..") {
            // ".." at the top stays at the top: a client can never climb above "/".
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? std::string("/") : out;
}

namespace {

fs::path absolute_normal(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    return abs.lexically_normal();
}

bool starts_with_drive(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

}  // namespace

bool path_is_inside(const fs::path& root, const fs::path& candidate) {
    return platform::path_is_within(absolute_normal(root), absolute_normal(candidate));
}

std::optional<fs::path> map_client_path(const fs::path& root, std::string_view client_path) {
    // A NUL would end the name at the system call, after the confinement
    // check saw a longer one ("..\0" is checked as a name, used as "..").
    if (client_path.find('\0') != std::string_view::npos) return std::nullopt;
    std::string canonical = canonicalize_path(client_path);
    std::string_view rest = canonical;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);

    fs::path local;
    if (starts_with_drive(rest)) {
        // A drive path names a place of its own; it is accepted only when
        // that place lies inside the receive folder (checked below).
        local = platform::utf8_path(rest);
    } else if (rest.empty()) {
        local = root;
    } else {
        local = root / platform::utf8_path(rest);
    }
    local.make_preferred();
    local = absolute_normal(local);

    // The confinement check: whatever the client sent, nothing outside the
    // receive folder is ever touched.
    if (!path_is_inside(root, local)) return std::nullopt;
    // A link inside the receive folder (a symbolic link or, on Windows, a
    // junction, placed there locally; a client cannot make one) must not
    // lead out of it either: where the path really points, its links
    // followed one by one (one whose target is missing to that target, where
    // a file made through it would land), must lie inside the folder's own
    // real place. This holds for every request, whatever the OPEN flags.
    if (const auto real_root = platform::real_path(root)) {
        const auto real = platform::real_path(local);
        if (!real || !platform::path_is_within(*real_root, *real)) return std::nullopt;
    }
    // Drop a trailing separator so that the folder itself has one spelling.
    if (!local.has_filename() && local.has_parent_path() && local != local.root_path()) local = local.parent_path();
    return local;
}

}  // namespace orvalis::sftp
