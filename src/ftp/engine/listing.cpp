/*
 * Turns the facts of one file or folder into the text of FTP listing replies, and converts time
 * stamps both ways. stat_path() fills a FileFacts from the disk, and format_list_line() or
 * format_mlsx_line() then makes one line of it without touching the disk again. Nothing is kept
 * between calls, and the lines carry no line end.
 */
#include "listing.h"

#include "platform/file_io.h"
#include "platform/local_time.h"

#include <array>
#include <cstdio>

namespace orvalis::ftp {
namespace {

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Half of an average Gregorian year, as GNU ls takes "six months".
constexpr std::int64_t kSixMonths = 31556952 / 2;

// A link shows 'l' even when is_dir is set as well. The mask starts at the owner's read bit and
// moves right once per letter, so 0644 on a plain file gives "-rw-r--r--".
std::string mode_string(const FileFacts& facts) {
    std::string s(10, '-');
    s[0] = facts.is_link ? 'l' : (facts.is_dir ? 'd' : '-');
    static constexpr char kLetters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        if (facts.mode & (0400u >> i)) {
            s[static_cast<std::size_t>(i + 1)] = kLetters[i];
        }
    }
    return s;
}

}  // namespace

// `name` is taken as given, not derived from `path`. On failure the result is empty and `ec` holds
// what file_status() reported.
std::optional<FileFacts> stat_path(const std::string& path, std::string name, std::error_code& ec) {
    const auto status = platform::file_status(path, ec);
    if (!status) {
        return std::nullopt;
    }
    FileFacts facts;
    facts.name = std::move(name);
    facts.is_dir = status->is_dir;
    facts.is_link = status->is_link;
    facts.size = status->size;
    facts.mtime = status->mtime;
    facts.mode = status->mode;
    facts.nlink = status->nlink;
    facts.dev = status->dev;
    facts.ino = status->ino;
    return facts;
}

std::string format_list_line(const FileFacts& facts, std::int64_t now, bool gmt) {
    const auto t = platform::broken_down_time(facts.mtime, gmt);
    char when[32];
    // An entry exactly kSixMonths old still shows its time. Both forms are 12 characters wide, so
    // the names after them stay aligned.
    if (facts.mtime > now || now - facts.mtime > kSixMonths) {
        std::snprintf(when, sizeof when, "%s %2d  %4d", kMonths[static_cast<std::size_t>(t.month - 1)], t.day, t.year);
    } else {
        std::snprintf(when, sizeof when, "%s %2d %02d:%02d", kMonths[static_cast<std::size_t>(t.month - 1)], t.day,
                      t.hour, t.minute);
    }
    char head[96];
    // The widths are minimums: a size above 8 digits widens the line instead of being cut. The
    // name is appended later as a string, so its length is not bound by this buffer.
    std::snprintf(head, sizeof head, "%s %3llu %-8s %-8s %8llu ", mode_string(facts).c_str(),
                  static_cast<unsigned long long>(facts.nlink), "owner", "group",
                  static_cast<unsigned long long>(facts.size));
    std::string line = head;
    line += when;
    line += ' ';
    line += facts.name;
    return line;
}

std::string format_mdtm(std::int64_t unix_time) {
    const auto t = platform::broken_down_time(unix_time, true);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

std::optional<std::int64_t> parse_mdtm(std::string_view text) {
    if (text.size() < 14) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < 14; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
    }
    if (text.size() > 14 && text[14] != '.') {
        return std::nullopt;
    }
    // Relies on the digit check above; at most four digits are read, so `v` cannot overflow.
    auto num = [&](std::size_t pos, std::size_t len) {
        int v = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    platform::BrokenDownTime t{num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2)};
    // Second 60 is let through for leap seconds. Digits cannot give a negative number, so the time
    // fields need only an upper bound.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 60) {
        return std::nullopt;
    }
    return platform::unix_time_from_utc(t);
}

std::string format_mlsx_line(const FileFacts& facts, std::string_view user_perms, std::string_view type_override) {
    // The letters come out in the order tested here, not in that of `user_perms`: "elradfmw" gives
    // "elcmdf" for a folder, where 'w' becomes 'c', and "rawdf" for a file.
    auto has = [&](char c) { return user_perms.find(c) != std::string_view::npos; };
    std::string perm;
    if (facts.is_dir) {
        if (has('e')) perm += 'e';
        if (has('l')) perm += 'l';
        if (has('w')) perm += 'c';
        if (has('m')) perm += 'm';
        if (has('d')) perm += 'd';
        if (has('f')) perm += 'f';
    } else {
        if (has('r')) perm += 'r';
        if (has('a')) perm += 'a';
        if (has('w')) perm += 'w';
        if (has('d')) perm += 'd';
        if (has('f')) perm += 'f';
    }
    std::string line = "type=";
    // The override changes only this word; is_dir still decides the size and perm facts.
    line += type_override.empty() ? (facts.is_dir ? "dir" : "file") : std::string(type_override);
    line += ';';
    if (!facts.is_dir) {
        line += "size=" + std::to_string(facts.size) + ';';
    }
    line += "modify=" + format_mdtm(facts.mtime) + ';';
    line += "perm=" + perm + ';';
    char unique[64];
    // 'g' is no hex digit, so it separates the two numbers unambiguously: device 0x803 and inode
    // 0x1a give "803g1a".
    std::snprintf(unique, sizeof unique, "unique=%llxg%llx;", static_cast<unsigned long long>(facts.dev),
                  static_cast<unsigned long long>(facts.ino));
    line += unique;
    line += ' ';
    line += facts.name;
    return line;
}

// The enclosing quotes are left to the caller: a"b becomes a""b.
std::string quote_path(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 2);
    for (char c : path) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out;
}

}  // namespace orvalis::ftp
