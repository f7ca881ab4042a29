#include "registry.h"

#include "desktop_entry_posix.h"
#include "paths.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace orvalis::platform {
namespace {

using detail::errno_text;

// One mutex for every hive and the autostart folder: a read-modify-write of a
// hive file must not interleave with another one from this process.
std::mutex& registry_mutex() {
    // Built on first use, so it exists even for a call made during static initialisation. It is
    // not recursive: a helper that locked it again, or called a RegistryKey method that does,
    // would deadlock.
    static std::mutex m;
    return m;
}

// Folds A to Z alone and ignores the locale, so bytes of 0x80 and above, such as those of UTF-8
// letters, must match exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                               [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

RegistryStatus status(RegistryStatus::Code code, std::string message) { return {code, std::move(message)}; }

RegistryStatus from_errno(int err, const std::string& what) {
    const auto code = (err == EACCES || err == EPERM || err == EROFS) ? RegistryStatus::Code::access_denied
                      : (err == ENOENT)                               ? RegistryStatus::Code::not_found
                                                                      : RegistryStatus::Code::io_error;
    return status(code, what + ": " + errno_text(err));
}

// A key path as Windows spells it: components separated by single
// backslashes, none empty. Characters that would break the hive file's
// section line are refused.
bool valid_key_path(std::string_view path) {
    if (path.empty() || path.front() == '\\' || path.back() == '\\') return false;
    if (path.find("\\\\") != std::string_view::npos) return false;
    return std::none_of(path.begin(), path.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f || c == '[' || c == ']';
    });
}

// The same path under HKEY_LOCAL_MACHINE is an ordinary key in the INI hive.
bool is_run_key(RegistryHive hive, std::string_view path) {
    return hive == RegistryHive::current_user && iequals(path, kRunKeyPath);
}

// ---------------------------------------------------------------------------
// INI hives
//
//   ; Registry hive HKEY_CURRENT_USER
//   [Software\OrvalisScanUtility]
//   InstallID=sz:0f8c...
//   shortcut_created_global=dword:1
//
// Value names escape \ = and control characters (and a leading [ ; #), text
// data escapes \ and control characters.

struct HiveValue {
    std::string name;
    RegistryValue data;
};
// Names in values are unique without regard to ASCII case, because parse_hive() and
// set_hive_value() look for a match before they append.
struct HiveKey {
    std::string path;
    std::vector<HiveValue> values;
};
struct Hive {
    std::vector<HiveKey> keys;

    // The pointer goes into the keys vector, so appending a key may invalidate it; code that adds
    // a key and goes on using it takes the new address from emplace_back().
    HiveKey* find(std::string_view path) {
        for (auto& k : keys)
            if (iequals(k.path, path)) return &k;
        return nullptr;
    }
};

const char* hive_name(RegistryHive hive) {
    return hive == RegistryHive::current_user ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

fs::path hive_dir(RegistryHive hive) {
    return hive == RegistryHive::current_user ? user_settings_dir() : machine_hive_dir();
}

// Turns text into a single line that unescape_ini() restores exactly. The name [a=b becomes
// \[a\=b: the first character is guarded so that parse_hive() does not take the line for a section
// or a comment, and the = so that the name does not end early. Data needs neither, as it follows
// sz: and runs to the end of the line. Bytes of 0x80 and above pass unchanged.
std::string escape_ini(std::string_view text, bool is_name) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            // The two halves of the byte give its digits: 0x1B has 1 and 11, so it is written
            // \x1B.
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else if (is_name && (c == '=' || (i == 0 && (c == '[' || c == ';' || c == '#')))) {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes escaped text up to an unescaped `stop` character (or the end);
// `pos` is left on the stop character.
std::string unescape_ini(std::string_view text, std::size_t& pos, char stop) {
    std::string out;
    while (pos < text.size() && text[pos] != stop) {
        char c = text[pos++];
        if (c != '\\' || pos == text.size()) {
            out += c;
            continue;
        }
        // The character after a backslash is consumed without being compared with stop, which is
        // how \= stays inside a name.
        c = text[pos++];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == 'x' && pos + 1 < text.size() && hex_digit(text[pos]) >= 0 && hex_digit(text[pos + 1]) >= 0) {
            out += static_cast<char>(hex_digit(text[pos]) * 16 + hex_digit(text[pos + 1]));
            pos += 2;
        } else {
            // Covers \\, \= and the guarded first characters; an unknown escape, or \x without two
            // hex digits, just loses its backslash.
            out += c;
        }
    }
    return out;
}

// Reads line by line and skips what it cannot understand instead of failing. Skipped lines and
// comments are not kept in the Hive, so the next save_hive() drops them from the file.
Hive parse_hive(std::string_view text) {
    Hive hive;
    HiveKey* current = nullptr;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            // Cleared first, so that values below a malformed header are dropped and not added to
            // the key before it.
            current = nullptr;
            if (line.back() != ']') continue;
            // The line has at least two characters here, since a lone [ fails the test for ], so
            // size() - 2 cannot wrap around.
            std::string_view path = line.substr(1, line.size() - 2);
            if (!valid_key_path(path)) continue;
            current = hive.find(path);
            if (!current) current = &hive.keys.emplace_back(HiveKey{std::string(path), {}});
            continue;
        }
        if (!current) continue;
        std::size_t p = 0;
        // p stops on the first unescaped =: for a\=b=sz:x the name is a=b and the rest is sz:x. An
        // empty name is accepted.
        std::string name = unescape_ini(line, p, '=');
        if (p >= line.size()) continue;  // no "=": not a value line
        std::string_view rest = line.substr(p + 1);
        RegistryValue data;
        if (rest.rfind("sz:", 0) == 0) {
            std::size_t q = 3;
            // The stop character NUL is compared with raw characters, so an encoded \x00 in the
            // data is decoded and does not end the text.
            data = unescape_ini(rest, q, '\0');
        } else if (rest.rfind("dword:", 0) == 0) {
            try {
                std::size_t used = 0;
                const std::string digits(rest.substr(6));
                const unsigned long v = std::stoul(digits, &used, 10);
                // used catches trailing characters: 12x converts to 12 with used 2 out of 3 and is
                // skipped. Text without digits makes stoul throw and is skipped as well.
                if (used != digits.size() || v > 0xffffffffUL) continue;
                data = static_cast<std::uint32_t>(v);
            } catch (...) {
                continue;
            }
        } else {
            continue;
        }
        // Of two lines with the same name the later data wins, while the place and spelling of the
        // first remain.
        auto it = std::find_if(current->values.begin(), current->values.end(),
                               [&](const HiveValue& v) { return iequals(v.name, name); });
        if (it != current->values.end()) it->data = std::move(data);
        else current->values.push_back({std::move(name), std::move(data)});
    }
    return hive;
}

// Writes the format parse_hive() reads. A key without values still gets its section line, which is
// what lets it exist.
std::string render_hive(RegistryHive which, const Hive& hive) {
    std::string out = std::string("; Registry hive ") + hive_name(which) + " of Orvalis Scan Utility\n";
    for (const auto& key : hive.keys) {
        out += "\n[" + key.path + "]\n";
        for (const auto& v : key.values) {
            out += escape_ini(v.name, true) + "=";
            if (const auto* s = std::get_if<std::string>(&v.data)) out += "sz:" + escape_ini(*s, false);
            else out += "dword:" + std::to_string(std::get<std::uint32_t>(v.data));
            out += "\n";
        }
    }
    return out;
}

// Loads a hive; a missing file is an empty hive.
RegistryStatus load_hive(RegistryHive which, Hive& hive) {
    const fs::path file = registry_hive_file(which);
    auto text = detail::read_whole_file(file);
    if (!text) {
        // errno still comes from the failed read, so no other call may be put in between. Failures
        // beyond these two must be reported: if an unreadable file passed for an empty hive, the
        // next save would replace it and lose its keys.
        if (errno == ENOENT || errno == ENOTDIR) {
            hive = {};
            return RegistryStatus::success();
        }
        return from_errno(errno, "cannot read " + file.string());
    }
    hive = parse_hive(*text);
    return RegistryStatus::success();
}

// Creates the folder when missing, which the first key of a new hive needs. The folder must be
// writable because the rename changes its entries. The file has a check of its own, since a rename
// would replace even a read-only file; a missing file is accepted.
RegistryStatus ensure_hive_writable(RegistryHive which) {
    const fs::path dir = hive_dir(which);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return from_errno(ec.value(), "cannot create " + dir.string());
    if (::access(dir.c_str(), W_OK) != 0) return from_errno(errno, "cannot write " + dir.string());
    const fs::path file = registry_hive_file(which);
    if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0)
        return from_errno(errno, "cannot write " + file.string());
    return RegistryStatus::success();
}

RegistryStatus save_hive(RegistryHive which, const Hive& hive) {
    if (auto st = ensure_hive_writable(which); !st) return st;
    const mode_t mode = which == RegistryHive::current_user ? 0600 : 0644;
    const fs::path file = registry_hive_file(which);
    if (auto err = detail::write_file_atomically(file, render_hive(which, hive), mode))
        return status(RegistryStatus::Code::io_error, "cannot write " + file.string() + ": " + *err);
    return RegistryStatus::success();
}

// ---------------------------------------------------------------------------
// The Run key: one XDG autostart entry per value.

// A Run value's name becomes a file name, so it must be one.
bool valid_entry_name(std::string_view name) {
    // The empty name, which an INI hive accepts, is refused here. A slash would place the file in
    // another folder.
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || u < 0x20 || u == 0x7f;
    });
}

fs::path autostart_file(std::string_view name) { return autostart_dir() / (std::string(name) + ".desktop"); }

// The Run value this program writes for itself; its entry carries the
// program's name and icon, as the session's list of startup programs shows
// them. An entry of any other name is named by its value name.
constexpr std::string_view kProgramValueName = "OrvalisScanUtility";
constexpr std::string_view kProgramTitle = "Orvalis Scan Utility";

// Name= and Icon= of the entry for the value `name` (already escaped).
std::string entry_identity(std::string_view name, const std::string& escaped_name) {
    if (name != kProgramValueName) return "Name=" + escaped_name + "\n";
    // The shipped icon by its absolute path, which holds wherever the
    // program lies (as the Exec= path does); the icon theme's name (the
    // installed package puts it into hicolor) when it is not there.
    std::string icon(kProgramValueName);
    std::error_code ec;
    const fs::path shipped = resource_dir() / "src" / "resources" / "icons" / "ico.png";
    if (fs::is_regular_file(shipped, ec)) {
        if (auto escaped = detail::escape_desktop_string(shipped.string())) icon = *escaped;
    }
    return "Name=" + std::string(kProgramTitle) + "\nIcon=" + icon + "\n";
}

RegistryStatus ensure_autostart_writable() {
    const fs::path dir = autostart_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return from_errno(ec.value(), "cannot create " + dir.string());
    if (::access(dir.c_str(), W_OK) != 0) return from_errno(errno, "cannot write " + dir.string());
    return RegistryStatus::success();
}

RegistryStatus query_run_value(std::string_view name, RegistryValue& out) {
    if (!valid_entry_name(name)) return status(RegistryStatus::Code::invalid_argument, "invalid value name");
    const fs::path file = autostart_file(name);
    auto text = detail::read_whole_file(file);
    if (!text) {
        if (errno == ENOENT || errno == ENOTDIR)
            return status(RegistryStatus::Code::not_found, "The system cannot find the file specified");
        return from_errno(errno, "cannot read " + file.string());
    }
    const auto keys = detail::read_desktop_group(*text, "Desktop Entry");
    // An entry the session is told to ignore is no autostart entry at all.
    auto flag = [&](const char* key) {
        auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second;
    };
    // Missing flags read as empty text, so an entry without them counts as enabled.
    if (flag("Hidden") == "true" || flag("X-GNOME-Autostart-enabled") == "false")
        return status(RegistryStatus::Code::not_found, "The autostart entry is disabled");
    auto exec = keys.find("Exec");
    out = exec == keys.end() ? std::string() : exec_to_run_data(exec->second);
    return RegistryStatus::success();
}

RegistryStatus set_run_value(std::string_view name, std::string_view data) {
    if (!valid_entry_name(name)) return status(RegistryStatus::Code::invalid_argument, "invalid value name");
    const auto name_text = detail::escape_desktop_string(name);
    const std::string exec = run_data_to_exec(data);
    if (!name_text || (!data.empty() && exec.empty()))
        return status(RegistryStatus::Code::invalid_argument, "the data holds control characters");
    if (auto st = ensure_autostart_writable(); !st) return st;
    const std::string content = "[Desktop Entry]\n"
                                "Type=Application\n" +
                                entry_identity(name, *name_text) +
                                "Exec=" + exec + "\n"
                                "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n";
    const fs::path file = autostart_file(name);
    if (auto err = detail::write_file_atomically(file, content, 0644))
        return status(RegistryStatus::Code::io_error, "cannot write " + file.string() + ": " + *err);
    return RegistryStatus::success();
}

RegistryStatus remove_run_value(std::string_view name) {
    if (!valid_entry_name(name)) return status(RegistryStatus::Code::invalid_argument, "invalid value name");
    const fs::path file = autostart_file(name);
    if (::unlink(file.c_str()) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return status(RegistryStatus::Code::not_found, "The system cannot find the file specified");
        return from_errno(errno, "cannot delete " + file.string());
    }
    return RegistryStatus::success();
}

void report(RegistryStatus* out, RegistryStatus st) {
    if (out) *out = std::move(st);
}

}  // namespace

fs::path registry_hive_file(RegistryHive hive) {
    return hive_dir(hive) / (hive == RegistryHive::current_user ? "registry-HKCU.ini" : "registry-HKLM.ini");
}

// user_settings_dir() is $XDG_CONFIG_HOME/OrvalisScanUtility.
fs::path autostart_dir() { return user_settings_dir().parent_path() / "autostart"; }

// Exec= quoting (freedesktop Desktop Entry format, "The Exec key"): inside double
// quotes the characters " ` $ \ are escaped with a backslash; "%" is written
// "%%" everywhere because it introduces field codes. The whole value is then
// escaped as a string, which doubles every backslash once more. The quote
// state follows the data's own double quotes, so the mapping reverses exactly.
std::string run_data_to_exec(std::string_view data) {
    // Traced for "C:\a" 5%: the loop gives "C:\\a" 5%%, and the string escaping then gives
    // "C:\\\\a" 5%%. Outside quotes a backslash is left to the second step alone.
    std::string quoted;
    bool in_quote = false;
    for (char c : data) {
        if (c == '"') {
            in_quote = !in_quote;
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else if (in_quote && (c == '`' || c == '$' || c == '\\')) {
            quoted += '\\';
            quoted += c;
        } else {
            quoted += c;
        }
    }
    return detail::escape_desktop_string(quoted).value_or(std::string());
}

std::string exec_to_run_data(std::string_view exec) {
    // The layers come off in reverse order: string escapes first, then quoting and %%.
    const std::string quoted = detail::unescape_desktop_string(exec);
    std::string data;
    bool in_quote = false;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        const char c = quoted[i];
        if (c == '"') {
            in_quote = !in_quote;
            data += c;
        } else if (c == '%' && i + 1 < quoted.size() && quoted[i + 1] == '%') {
            // A single % is kept, so a field code such as %u in an entry written elsewhere comes
            // back as %u.
            data += '%';
            ++i;
        } else if (in_quote && c == '\\' && i + 1 < quoted.size()) {
            // Takes the escaped character as it is, so \" inside quotes yields a quote without
            // ending the quoted part.
            data += quoted[++i];
        } else {
            data += c;
        }
    }
    return data;
}

// The Run key skips the lookup because it exists without a file. With write access the folder and
// file are tested now, yet a later write repeats the test and can still fail. The last parameter
// is called out because status() is a helper here.
std::optional<RegistryKey> RegistryKey::open(RegistryHive hive, std::string_view path, RegistryAccess access,
                                             RegistryStatus* out) {
    if (!valid_key_path(path)) {
        report(out, status(RegistryStatus::Code::invalid_argument, "invalid key path"));
        return std::nullopt;
    }
    std::lock_guard lock(registry_mutex());
    const bool write = access == RegistryAccess::write;
    if (is_run_key(hive, path)) {
        if (write) {
            if (auto st = ensure_autostart_writable(); !st) {
                report(out, std::move(st));
                return std::nullopt;
            }
        }
        report(out, RegistryStatus::success());
        return RegistryKey(hive, std::string(path), write);
    }
    Hive h;
    if (auto st = load_hive(hive, h); !st) {
        report(out, std::move(st));
        return std::nullopt;
    }
    if (!h.find(path)) {
        report(out, status(RegistryStatus::Code::not_found, "The system cannot find the file specified"));
        return std::nullopt;
    }
    if (write) {
        if (auto st = ensure_hive_writable(hive); !st) {
            report(out, std::move(st));
            return std::nullopt;
        }
    }
    report(out, RegistryStatus::success());
    return RegistryKey(hive, std::string(path), write);
}

std::optional<RegistryKey> RegistryKey::create(RegistryHive hive, std::string_view path, RegistryStatus* out) {
    if (!valid_key_path(path)) {
        report(out, status(RegistryStatus::Code::invalid_argument, "invalid key path"));
        return std::nullopt;
    }
    std::lock_guard lock(registry_mutex());
    if (is_run_key(hive, path)) {
        if (auto st = ensure_autostart_writable(); !st) {
            report(out, std::move(st));
            return std::nullopt;
        }
        report(out, RegistryStatus::success());
        return RegistryKey(hive, std::string(path), true);
    }
    Hive h;
    RegistryStatus st = load_hive(hive, h);
    if (st) {
        // An existing key needs a writability test and no rewrite; a new one is saved at once, so
        // that open() finds it even before it has values.
        if (h.find(path)) st = ensure_hive_writable(hive);
        else {
            h.keys.push_back(HiveKey{std::string(path), {}});
            st = save_hive(hive, h);
        }
    }
    if (!st) {
        report(out, std::move(st));
        return std::nullopt;
    }
    report(out, RegistryStatus::success());
    return RegistryKey(hive, std::string(path), true);
}

RegistryStatus RegistryKey::query(std::string_view name, RegistryValue& out) const {
    std::lock_guard lock(registry_mutex());
    if (is_run_key(hive_, path_)) return query_run_value(name, out);
    Hive h;
    if (auto st = load_hive(hive_, h); !st) return st;
    HiveKey* key = h.find(path_);
    if (key) {
        for (const auto& v : key->values) {
            if (iequals(v.name, name)) {
                out = v.data;
                return RegistryStatus::success();
            }
        }
    }
    return status(RegistryStatus::Code::not_found, "The system cannot find the file specified");
}

namespace {

// Loads, changes and saves the hive in one go; the caller holds the mutex throughout, or a
// parallel write could be lost. Replaced data keeps the stored spelling of the name: writing
// installid over InstallID leaves InstallID.
RegistryStatus set_hive_value(RegistryHive hive, const std::string& path, std::string_view name, RegistryValue data) {
    Hive h;
    if (auto st = load_hive(hive, h); !st) return st;
    HiveKey* key = h.find(path);
    // The key may have been deleted from the file since it was opened; it
    // comes back, as a write through an open handle would keep it.
    if (!key) key = &h.keys.emplace_back(HiveKey{path, {}});
    auto it = std::find_if(key->values.begin(), key->values.end(),
                           [&](const HiveValue& v) { return iequals(v.name, name); });
    if (it != key->values.end()) it->data = std::move(data);
    else key->values.push_back({std::string(name), std::move(data)});
    return save_hive(hive, h);
}

RegistryStatus access_denied_read_only() {
    return status(RegistryStatus::Code::access_denied, "the key was opened for reading only");
}

}  // namespace

// writable_ was set when the key was opened and is tested before the lock, since it concerns this
// object alone.
RegistryStatus RegistryKey::set_string(std::string_view name, std::string_view data) {
    if (!writable_) return access_denied_read_only();
    std::lock_guard lock(registry_mutex());
    if (is_run_key(hive_, path_)) return set_run_value(name, data);
    return set_hive_value(hive_, path_, name, std::string(data));
}

RegistryStatus RegistryKey::set_dword(std::string_view name, std::uint32_t data) {
    if (!writable_) return access_denied_read_only();
    std::lock_guard lock(registry_mutex());
    if (is_run_key(hive_, path_))
        return status(RegistryStatus::Code::invalid_argument, "autostart entries hold text values only");
    return set_hive_value(hive_, path_, name, data);
}

RegistryStatus RegistryKey::remove(std::string_view name) {
    if (!writable_) return access_denied_read_only();
    std::lock_guard lock(registry_mutex());
    if (is_run_key(hive_, path_)) return remove_run_value(name);
    Hive h;
    if (auto st = load_hive(hive_, h); !st) return st;
    HiveKey* key = h.find(path_);
    if (key) {
        auto it = std::find_if(key->values.begin(), key->values.end(),
                               [&](const HiveValue& v) { return iequals(v.name, name); });
        if (it != key->values.end()) {
            // The key itself stays, even with no values left. Nothing is saved when no value
            // matched.
            key->values.erase(it);
            return save_hive(hive_, h);
        }
    }
    return status(RegistryStatus::Code::not_found, "The system cannot find the file specified");
}

}  // namespace orvalis::platform
