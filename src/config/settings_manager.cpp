#include "settings_manager.h"

#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/utf8_path.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace orvalis {
namespace {

const std::string kLine60(60, '=');
const std::string kLine50(50, '=');

// Values as the log lines show them: True/False, None, strings unquoted.
std::string display(const SettingValue& v) {
    if (v.is_null()) return "None";
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_string()) return v.get<std::string>();
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string py_bool(bool b) { return b ? "True" : "False"; }

// --- Base64 (standard alphabet, padded) ---------------------------------
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                     static_cast<unsigned char>(in[i + 2]);
        out += kB64[(n >> 18) & 63];
        out += kB64[(n >> 12) & 63];
        out += kB64[(n >> 6) & 63];
        out += kB64[n & 63];
    }
    if (i + 1 == in.size()) {
        unsigned n = static_cast<unsigned char>(in[i]) << 16;
        out += kB64[(n >> 18) & 63];
        out += kB64[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += kB64[(n >> 18) & 63];
        out += kB64[(n >> 12) & 63];
        out += kB64[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// Strict decoding: anything that is not well-formed Base64 gives nullopt.
std::optional<std::string> base64_decode(std::string_view in) {
    if (in.empty() || in.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            char c = in[i + j];
            if (c == '=' && i + 4 == in.size() && j >= 2) {
                v[j] = 0;
                ++pad;
            } else {
                if (pad) return std::nullopt;
                v[j] = value(c);
                if (v[j] < 0) return std::nullopt;
            }
        }
        unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

// A stored password is the Base64 text of a protected blob; anything that
// does not decode and unprotect is taken as the password itself.
// `undecryptable` tells whether the text was Base64 that did not unprotect.
std::string reveal_password(const std::string& stored, bool& undecryptable) {
    undecryptable = false;
    if (stored.empty()) return stored;
    auto blob = base64_decode(stored);
    if (!blob) return stored;
    auto plain = platform::unprotect_data(*blob);
    undecryptable = !plain;
    return plain ? *plain : stored;
}

std::string error_text(int err) { return platform::errno_message(err); }

// The temporaries that saves of this process are writing at this moment.
// One store serialises its own saves, but several stores of the process may
// write the same file.
std::mutex live_temporaries_mutex;
std::set<std::string> live_temporaries;

// Registers a temporary's name for as long as its save runs.
class LiveTemporary {
public:
    explicit LiveTemporary(std::string path) : path_(std::move(path)) {
        std::lock_guard lock(live_temporaries_mutex);
        live_temporaries.insert(path_);
    }
    ~LiveTemporary() {
        std::lock_guard lock(live_temporaries_mutex);
        live_temporaries.erase(path_);
    }
    LiveTemporary(const LiveTemporary&) = delete;
    LiveTemporary& operator=(const LiveTemporary&) = delete;

private:
    std::string path_;
};

// The pid in a temporary's name "<target name>.tmp<pid>-<number>", or
// nullopt when the name is not of that form.
std::optional<long> temporary_owner(const std::string& name, const std::string& target_name) {
    const std::string prefix = target_name + ".tmp";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const std::size_t dash = rest.find('-');
    auto digits = [](std::string_view s) {
        return !s.empty() && s.size() <= 20 && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (dash == std::string_view::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1)))
        return std::nullopt;
    if (dash > 9) return std::nullopt;  // no pid has more digits
    return std::stol(std::string(rest.substr(0, dash)));
}

// A save killed between creating its temporary and the rename leaves the
// temporary behind. One is stale when no save can still be writing it: its
// process has ended; or it is older than any save takes (the pid has since
// been given to another process); or it carries this process's pid but no
// save of this process has it open (an earlier process had the pid).
// Removes the stale temporaries beside `target` and returns them.
std::vector<fs::path> remove_stale_temporaries(const fs::path& target) {
    constexpr auto kOldestSave = std::chrono::hours(1);
    std::vector<fs::path> removed;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string target_name = platform::utf8_text(target.filename());
    const long own_pid = platform::process_id();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return removed;
    std::lock_guard lock(live_temporaries_mutex);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        const auto owner = temporary_owner(platform::utf8_text(path.filename()), target_name);
        if (!owner || !it->is_regular_file(ec)) continue;
        bool stale = false;
        if (*owner == own_pid) {
            stale = live_temporaries.count(platform::utf8_text(path)) == 0;
        } else if (!platform::process_alive(*owner)) {
            stale = live_temporaries.count(platform::utf8_text(path)) == 0;
        } else {
            const auto written = fs::last_write_time(path, ec);
            stale = !ec && fs::file_time_type::clock::now() - written > kOldestSave;
        }
        if (stale && fs::remove(path, ec)) removed.push_back(path);
    }
    return removed;
}

// The file a save writes: a settings file that is a symbolic link is
// written through it, so the link stays a link and its target gets the new
// content. Follows a chain of links; a dangling link names the file to create.
fs::path write_target(const fs::path& settings_file) {
    fs::path target = settings_file;
    std::error_code ec;
    // Forty hops, as the kernel allows, end a loop of links.
    for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
        const fs::path link = fs::read_symlink(target, ec);
        if (ec) break;
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target.lexically_normal();
}

// Writes `content` to a new file in the target's folder and renames it over
// the target, so a crash or a full disk never leaves a truncated file.
std::optional<platform::FileWriteError> write_atomically(const fs::path& target, const std::string& content) {
    std::random_device rd;
    fs::path tmp = target;
    tmp += platform::utf8_path(".tmp" + std::to_string(platform::process_id()) + "-" + std::to_string(rd()));
    const LiveTemporary live(platform::utf8_text(tmp));
    return platform::replace_file_contents(target, tmp, content);
}

}  // namespace

SettingsTree SettingsManager::default_settings() {
    const std::string folder = platform::default_receive_folder();
    SettingsTree t = SettingsTree::object();
    t["ftp"] = {{"enabled", false}, {"port", 21},      {"folder", folder},       {"username", ""},
                {"password", ""},   {"allow_anonymous", false}, {"last_state", false}};
    t["ftps"] = {{"enabled", false}, {"port", 21},     {"folder", folder},
                 {"username", ""},   {"password", ""}, {"last_state", false}};
    t["sftp"] = {{"enabled", false}, {"port", 22},     {"folder", folder},
                 {"username", ""},   {"password", ""}, {"last_state", false}};
    t["general"] = {{"autostart", false}, {"autostart_servers", false}, {"save_server_state", true},
                    {"last_active_tab", 0}};
    return t;
}

SettingsManager::SettingsManager(const std::string& file_name)
    : SettingsManager(file_name, platform::executable_dir()) {}

SettingsManager::SettingsManager(const std::string& file_name, const fs::path& executable_dir)
    : log_(get_logger("orvalis_receiver.settings")) {
    settings_file_ = choose_settings_file(file_name, executable_dir);
    settings_ = load_settings();

    std::error_code ec;
    bool exists = fs::exists(settings_file_, ec);
    log_->info("{}", kLine60);
    log_->info("🎯 최종 설정 파일 경로: {}", platform::utf8_text(settings_file_));
    log_->info("📁 설정 파일 존재 여부: {}", py_bool(exists));
    if (exists) log_->info("✏️  설정 파일 쓰기 권한: {}", py_bool(platform::is_writable(settings_file_)));
    log_->info("{}", kLine60);
}

fs::path SettingsManager::choose_settings_file(const std::string& file_name, const fs::path& exe_dir) {
    const fs::path user_dir = platform::user_settings_dir();
    const fs::path user_file = user_dir / platform::utf8_path(file_name);
    try {
        const fs::path candidate = exe_dir / platform::utf8_path(file_name);
        log_->info("실행 파일 경로: {}", platform::utf8_text(platform::executable_path()));
        log_->info("실행 파일 디렉토리: {}", platform::utf8_text(exe_dir));
        log_->info("설정 파일 후보 경로: {}", platform::utf8_text(candidate));

        if (fs::exists(candidate)) {
            // Probe the folder for writing the way a save would need it.
            const fs::path probe = exe_dir / "write_test.tmp";
            std::string probe_error;
            {
                std::ofstream out(probe, std::ios::binary | std::ios::trunc);
                if (!out) probe_error = error_text(errno);
                else {
                    out << "test";
                    out.close();
                    if (!out) probe_error = error_text(errno);
                }
            }
            std::error_code rm_ec;
            if (probe_error.empty() && !fs::remove(probe, rm_ec)) probe_error = rm_ec.message();
            if (probe_error.empty()) {
                log_->info("설치 디렉토리 설정 파일 사용 (쓰기 가능): {}", platform::utf8_text(candidate));
                return candidate;
            }
            log_->warn("설치 디렉토리 쓰기 권한 없음: {}", probe_error);
            fs::create_directories(user_dir);
            if (!fs::exists(user_file)) {
                std::error_code copy_ec;
                fs::copy_file(candidate, user_file, fs::copy_options::none, copy_ec);
                if (!copy_ec) {
                    // Keep the timestamps of the original.
                    fs::last_write_time(user_file, fs::last_write_time(candidate, copy_ec), copy_ec);
                    log_->info("설정 파일을 사용자 디렉토리로 복사: {}", platform::utf8_text(user_file));
                } else {
                    log_->error("설정 파일 복사 실패: {}", copy_ec.message());
                }
            }
            log_->info("사용자 디렉토리 설정 파일 사용: {}", platform::utf8_text(user_file));
            return user_file;
        }

        fs::create_directories(user_dir);
        if (fs::exists(user_file))
            log_->info("기존 사용자 디렉토리 설정 파일 사용: {}", platform::utf8_text(user_file));
        else
            log_->info("새 설정 파일을 사용자 디렉토리에 생성: {}", platform::utf8_text(user_file));
        return user_file;
    } catch (const std::exception& e) {
        log_->error("Error determining settings path: {}", e.what());
        std::error_code ec;
        fs::create_directories(user_dir, ec);
        log_->info("오류 발생으로 사용자 디렉토리 사용: {}", platform::utf8_text(user_file));
        return user_file;
    }
}

SettingsTree SettingsManager::load_settings() {
    std::error_code ec;
    if (!fs::exists(settings_file_, ec)) {
        log_->info("Settings file not found, using defaults");
        return default_settings();
    }
    try {
        std::ifstream in(settings_file_, std::ios::binary);
        if (!in) throw std::runtime_error(error_text(errno));
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string text = buffer.str();
        if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // editors may add a BOM
        SettingsTree loaded = SettingsTree::parse(text);
        if (!loaded.is_object()) throw std::runtime_error("settings file is not a JSON object");

        // Only the sections and keys of the defaults table are taken from the
        // file, each with whatever value the file holds.
        SettingsTree merged = default_settings();
        for (auto& [section, keys] : merged.items()) {
            auto it = loaded.find(section);
            if (it == loaded.end()) continue;
            if (!it->is_object()) throw std::runtime_error("section '" + section + "' is not an object");
            for (auto& [key, value] : keys.items()) {
                auto kv = it->find(key);
                if (kv != it->end()) value = *kv;
            }
            auto pw = keys.find("password");
            if (pw == keys.end() || !pw->is_string()) continue;
            bool undecryptable = false;
            *pw = reveal_password(pw->get<std::string>(), undecryptable);
            if (undecryptable && platform::protection_key_damaged()) lost_passwords_.push_back(section);
        }
        log_->info("Settings loaded from {}", platform::utf8_text(settings_file_));
        return merged;
    } catch (const std::exception& e) {
        log_->error("Error loading settings: {}", e.what());
        log_->info("Using default settings due to load error");
        keep_unreadable_copy();
        return default_settings();
    }
}

// The next save replaces a file that could not be read with the defaults;
// a copy beside it keeps what the user had (credentials, folders) so that
// nothing is lost for good.
void SettingsManager::keep_unreadable_copy() {
    fs::path copy = settings_file_;
    copy += platform::utf8_path(".broken-" + platform::local_time_text("%Y%m%d-%H%M%S"));
    std::error_code ec;
    if (fs::exists(copy, ec)) return;
    fs::copy_file(settings_file_, copy, fs::copy_options::none, ec);
    if (ec)
        log_->warn("읽을 수 없는 설정 파일의 사본을 만들지 못함: {}", ec.message());
    else
        log_->warn("읽을 수 없는 설정 파일의 사본 보관: {}", platform::utf8_text(copy));
}

// A damaged key file makes every protection fail, so no save with a
// password set would succeed again (run state, autostart and folders
// included): it is set aside and the next protection makes a new key.
void SettingsManager::replace_damaged_key() {
    const auto copy = platform::set_aside_damaged_key();
    if (!copy) return;
    log_->warn("Password key file was damaged; kept it as {} and made a new key", platform::utf8_text(*copy));
    // Those passwords were lost when the key broke; said once, here.
    if (!lost_passwords_.empty()) {
        std::string sections;
        for (const auto& s : lost_passwords_) sections += (sections.empty() ? "" : ", ") + s;
        log_->warn("Stored passwords of {} were protected with the damaged key and cannot be decrypted; "
                   "they are lost, enter them again",
                   sections);
        lost_passwords_.clear();
    }
}

SettingValue SettingsManager::get_setting(const std::string& section, const std::string& key,
                                          const SettingValue& fallback) const {
    std::lock_guard lock(mutex_);
    auto s = settings_.find(section);
    if (s != settings_.end() && s->is_object()) {
        auto k = s->find(key);
        if (k != s->end()) return *k;
    }
    log_->warn("Setting {}.{} not found, using default: {}", section, key, display(fallback));
    return fallback;
}

std::string SettingsManager::get_string(const std::string& section, const std::string& key,
                                        const std::string& fallback) const {
    SettingValue v = get_setting(section, key, fallback);
    return v.is_string() ? v.get<std::string>() : fallback;
}

bool SettingsManager::get_bool(const std::string& section, const std::string& key, bool fallback) const {
    SettingValue v = get_setting(section, key, fallback);
    return v.is_boolean() ? v.get<bool>() : fallback;
}

std::optional<long long> SettingsManager::get_int(const std::string& section, const std::string& key) const {
    SettingValue v = get_setting(section, key);
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        try {
            std::size_t used = 0;
            long long n = std::stoll(s, &used);
            if (used == s.size()) return n;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

void SettingsManager::set_setting(const std::string& section, const std::string& key, const SettingValue& value) {
    std::lock_guard lock(mutex_);
    SettingValue& sec = settings_[section];
    if (!sec.is_object()) sec = SettingsTree::object();
    auto k = sec.find(key);
    if (k != sec.end()) {
        if (*k != value) {
            if (key == "password")
                log_->info("Setting {}.{} changed: {} -> {}", section, key, mask_secret(display(*k)),
                           mask_secret(display(value)));
            else
                log_->info("Setting {}.{} changed: {} -> {}", section, key, display(*k), display(value));
        }
        *k = value;
    } else {
        sec[key] = value;
    }
}

SettingsTree SettingsManager::snapshot() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

std::optional<std::string> SettingsManager::serialize(const SettingsTree& tree) {
    SettingsTree out = tree;
    for (auto& [section, keys] : out.items()) {
        if (!keys.is_object()) continue;
        auto pw = keys.find("password");
        if (pw == keys.end() || !pw->is_string() || pw->get<std::string>().empty()) continue;
        auto blob = platform::protect_data(pw->get<std::string>());
        if (!blob) return std::nullopt;  // never fall back to writing the password in the clear
        *pw = base64_encode(*blob);
    }
    return out.dump(4, ' ', true, nlohmann::json::error_handler_t::replace);
}

bool SettingsManager::save_settings() {
    std::lock_guard lock(mutex_);
    return save_locked();
}

bool SettingsManager::save_locked() {
    try {
        fs::create_directories(settings_file_.parent_path());
        const fs::path target = write_target(settings_file_);
        for (const auto& stale : remove_stale_temporaries(target))
            log_->info("Removed a temporary file left by an interrupted save: {}", platform::utf8_text(stale));
        auto content = serialize(settings_);
        if (!content) {
            replace_damaged_key();
            content = serialize(settings_);
        }
        if (!content) {
            log_->error("Error saving settings: {}", "password protection is not available");
            return false;
        }
        auto err = write_atomically(target, *content);
        if (err && err->permission) {
            log_->warn("Permission error saving to {}: {}", platform::utf8_text(settings_file_), err->text);
            try {
                // Second route: a temporary file copied over the settings file
                // by the system's copy command.
                std::string tmp_error;
                const auto tmp = platform::write_temporary_file(platform::temp_dir(), "orvalis_settings_", ".json",
                                                                *content, tmp_error);
                if (!tmp) throw std::runtime_error(tmp_error);
                const std::string tmpl = platform::utf8_text(*tmp);
                auto result = platform::copy_with_system_command(tmpl, platform::utf8_text(target));
                std::error_code rm_ec;
                fs::remove(*tmp, rm_ec);
                if (!result.started) throw std::runtime_error("copy command could not be started");
                if (result.exit_code == 0) {
                    log_->info("Settings saved with elevated permissions to {}", platform::utf8_text(settings_file_));
                    return true;
                }
                std::string stderr_text = result.error_output;
                while (!stderr_text.empty() && (stderr_text.back() == '\n' || stderr_text.back() == '\r'))
                    stderr_text.pop_back();
                log_->error("Failed to save with elevated permissions: {}", stderr_text);
                return false;
            } catch (const std::exception& e) {
                log_->error("Elevated save also failed: {}", e.what());
                return false;
            }
        }
        if (err) {
            log_->error("Error saving settings: {}", err->text);
            return false;
        }
    } catch (const std::exception& e) {
        log_->error("Error saving settings: {}", e.what());
        return false;
    }

    log_->info("{}", kLine50);
    log_->info("💾 설정 저장 완료: {}", platform::utf8_text(settings_file_));
    log_->info("📊 저장된 설정 내용:");
    for (auto& [section, keys] : settings_.items()) {
        if (!keys.is_object()) continue;
        // An init-capture: clang before 16 (the source checks) cannot capture a structured binding.
        auto value = [&keys = keys](const char* k) {
            return keys.contains(k) ? display(keys[k]) : std::string("None");
        };
        if (section == "ftp" || section == "ftps" || section == "sftp") {
            std::string upper = section;
            for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            log_->info("   {}: enabled={}, last_state={}", upper, value("enabled"), value("last_state"));
        } else if (section == "general") {
            log_->info("   GENERAL: autostart={}, last_active_tab={}", value("autostart"), value("last_active_tab"));
        }
    }
    log_->info("{}", kLine50);
    return true;
}

}  // namespace orvalis
