/*
 * Resolves paths on disk, then tests containment on the path elements alone, without touching the
 * disk.
 */
#include "real_path.h"

#include <system_error>

namespace fs = std::filesystem;

namespace orvalis::platform {

std::optional<fs::path> real_path(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    // The ec overload turns failures such as a link loop into nullopt.
    fs::path real = fs::weakly_canonical(absolute, ec);
    if (ec) return std::nullopt;
    return real;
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

}  // namespace orvalis::platform
