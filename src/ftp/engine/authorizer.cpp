#include "authorizer.h"

#include "platform/utf8_path.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace orvalis::ftp {
namespace {

// Normalised absolute form used to compare folders.
std::string norm(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::absolute(platform::utf8_path(path), ec).lexically_normal();
    auto s = platform::utf8_generic_text(p);
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) {
        s.pop_back();
    }
    return s;
}

}  // namespace

// Throws at the first letter outside the read and write sets. An empty string passes and grants
// nothing.
void Authorizer::check_perm_letters(const std::string& perm) {
    static const std::string kAll = std::string(kReadPerms) + kWritePerms;
    for (char c : perm) {
        if (kAll.find(c) == std::string::npos) {
            throw std::invalid_argument(std::string("no such permission: ") + c);
        }
    }
}

void Authorizer::add_user(const std::string& username, const std::string& password, const std::string& homedir,
                          const std::string& perm, const std::string& msg_login, const std::string& msg_quit) {
    if (user_table_.count(username)) {
        throw std::invalid_argument("user already exists: " + username);
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(platform::utf8_path(homedir), ec)) {
        throw std::invalid_argument("no such folder: " + homedir);
    }
    check_perm_letters(perm);
    user_table_[username] = UserEntry{password, norm(homedir), perm, {}, msg_login, msg_quit};
}

void Authorizer::add_anonymous(const std::string& homedir, const std::string& perm, const std::string& msg_login,
                               const std::string& msg_quit) {
    // The empty password is never compared, since validate_authentication accepts this user name
    // with any password.
    add_user(kAnonymousUser, "", homedir, perm, msg_login, msg_quit);
}

void Authorizer::remove_user(const std::string& username) { user_table_.erase(username); }

void Authorizer::override_perm(const std::string& username, const std::string& directory, const std::string& perm,
                               bool recursive) {
    auto it = user_table_.find(username);
    if (it == user_table_.end()) {
        throw std::invalid_argument("no such user: " + username);
    }
    check_perm_letters(perm);
    // A second override for the same folder replaces the first.
    it->second.operms[norm(directory)] = {perm, recursive};
}

bool Authorizer::has_user(const std::string& username) const { return user_table_.count(username) != 0; }

bool Authorizer::validate_authentication(const std::string& username, const std::string& password, FTPHandler&) {
    auto it = user_table_.find(username);
    if (it == user_table_.end()) {
        return false;
    }
    if (username == kAnonymousUser) {
        return true;
    }
    // Constant-time comparison, so the reply time tells nothing about the password.
    const std::string& expected = it->second.password;
    const std::size_t n = std::max(expected.size(), password.size());
    // Unequal lengths must count by themselves: the shorter text is padded with zeros below, so
    // "abc" and "abc" plus a zero byte would otherwise compare equal.
    unsigned diff = expected.size() == password.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const auto a = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0u;
        const auto b = i < password.size() ? static_cast<unsigned char>(password[i]) : 0u;
        // Differences are collected without leaving the loop early; "abc" against "abd" ends with
        // 0x63 ^ 0x64 = 0x07, which is not 0.
        diff |= a ^ b;
    }
    return diff == 0;
}

std::string Authorizer::get_home_dir(const std::string& username) {
    auto it = user_table_.find(username);
    return it == user_table_.end() ? std::string{} : it->second.home;
}

bool Authorizer::has_perm(const std::string& username, char perm, const std::string& path) {
    auto it = user_table_.find(username);
    if (it == user_table_.end()) {
        return false;
    }
    const UserEntry& entry = it->second;
    if (!path.empty() && !entry.operms.empty()) {
        const std::string p = norm(path);
        // The deepest matching override wins.
        const std::pair<std::string, bool>* best = nullptr;
        std::size_t best_len = 0;
        for (const auto& [dir, value] : entry.operms) {
            const bool same = p == dir;
            // The separator test keeps an override on /srv/pub from also matching /srv/public.
            const bool below = p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/';
            const bool direct_child = below && p.find('/', dir.size() + 1) == std::string::npos;
            if ((same || (below && (value.second || direct_child))) && dir.size() >= best_len) {
                best = &value;
                best_len = dir.size();
            }
        }
        if (best) {
            // The override replaces the account's letters rather than adding to them, so a letter
            // it lacks is refused here even if the account has it.
            return best->first.find(perm) != std::string::npos;
        }
    }
    return entry.perm.find(perm) != std::string::npos;
}

std::string Authorizer::get_perms(const std::string& username) {
    auto it = user_table_.find(username);
    // These are the account-wide letters; folder overrides are not reflected.
    return it == user_table_.end() ? std::string{} : it->second.perm;
}

std::string Authorizer::get_msg_login(const std::string& username) {
    auto it = user_table_.find(username);
    // The default text is for unknown users only; an account with an empty message gets that empty
    // message.
    return it == user_table_.end() ? std::string("Login successful.") : it->second.msg_login;
}

std::string Authorizer::get_msg_quit(const std::string& username) {
    auto it = user_table_.find(username);
    return it == user_table_.end() ? std::string("Goodbye.") : it->second.msg_quit;
}

}  // namespace orvalis::ftp
