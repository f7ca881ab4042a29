/*
 * Recognises temporary files left behind by interrupted whole-file writes and deletes them.
 * remove_stray_temporaries() walks the target's folder, lets is_write_temporary() judge each name
 * by its exact shape, then checks file type and age. The shapes must stay in step with the names
 * the writers make: one missing here is never cleaned up, and a looser one could delete a user's
 * file.
 */
#include "files.h"

#include "utf8_path.h"

#include <chrono>

namespace fs = std::filesystem;

namespace orvalis::platform {
namespace {

bool made_of(std::string_view text, std::string_view alphabet, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max && text.find_first_not_of(alphabet) == std::string_view::npos;
}

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kSmall = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kLetters = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

}  // namespace

bool is_write_temporary(std::string_view name, std::string_view target_name) {
    if (target_name.empty()) return false;
    // "<target>.tmp<pid>-<number>"
    if (name.size() > target_name.size() && name.substr(0, target_name.size()) == target_name &&
        name.substr(target_name.size()).starts_with(".tmp")) {
        // For target "a.json" the name "a.json.tmp123-7f" leaves "123-7f", split at the dash into
        // decimal and hexadecimal parts. Capital hex digits do not match.
        const std::string_view rest = name.substr(target_name.size() + 4);
        const std::size_t dash = rest.find('-');
        return dash != std::string_view::npos && made_of(rest.substr(0, dash), kDigits, 1, 10) &&
               made_of(rest.substr(dash + 1), kHex, 1, 20);
    }
    // ".<target>.XXXXXX" and ".<target>.<8>.tmp"
    if (name.size() < target_name.size() + 2 || name[0] != '.' || name.substr(1, target_name.size()) != target_name ||
        name[target_name.size() + 1] != '.')
        return false;
    const std::string_view rest = name.substr(target_name.size() + 2);
    if (made_of(rest, kLetters, 6, 6)) return true;
    // 12 is the 8 random characters plus the 4 of ".tmp".
    return rest.size() == 12 && rest.ends_with(".tmp") && made_of(rest.substr(0, 8), kSmall, 8, 8);
}

std::vector<fs::path> remove_stray_temporaries(const fs::path& target) {
    // Far longer than any of our writes takes from making its temporary to
    // the rename.
    constexpr auto kOldest = std::chrono::minutes(1);
    std::vector<fs::path> removed;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string target_name = utf8_text(target.filename());
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return removed;
    const auto now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (!is_write_temporary(utf8_text(path.filename()), target_name)) continue;
        std::error_code entry_ec;
        // symlink_status() does not follow links, so a link with a matching name stays.
        if (!fs::is_regular_file(fs::symlink_status(path, entry_ec))) continue;
        const auto written = fs::last_write_time(path, entry_ec);
        // A file whose age cannot be read stays, as does one dated in the future, whose age is
        // negative.
        if (entry_ec || now - written <= kOldest) continue;
        // False when another process removed the file first, so the list holds only what this call
        // deleted.
        if (fs::remove(path, entry_ec)) removed.push_back(path);
    }
    return removed;
}

}  // namespace orvalis::platform
