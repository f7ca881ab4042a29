#pragma once

// The user table of the FTP engine: who may log in, where each user's home
// folder is and what each user may do there.
//
// Permission letters (as in pyftpdlib's DummyAuthorizer):
//   read:  "e" change folder, "l" list, "r" retrieve
//   write: "a" append, "d" delete, "f" rename, "m" make folder, "w" store,
//          "M" change mode (SITE CHMOD), "T" change modification time (MFMT)
//
// Threads: entries are added before the server starts; from then on every
// operation runs on the server thread, so the table has no lock.

#include <map>
#include <string>
#include <vector>

namespace orvalis::ftp {

class FTPHandler;

struct UserEntry {
    std::string password;
    std::string home;
    std::string perm;
    // Per-folder overrides: folder -> (permission string, applies to sub-folders).
    std::map<std::string, std::pair<std::string, bool>> operms;
    std::string msg_login;
    std::string msg_quit;
};

class Authorizer {
public:
    static constexpr const char* kReadPerms = "elr";
    static constexpr const char* kWritePerms = "adfmwMT";
    static constexpr const char* kAnonymousUser = "anonymous";

    Authorizer() = default;
    virtual ~Authorizer() = default;
    Authorizer(const Authorizer&) = delete;
    Authorizer& operator=(const Authorizer&) = delete;

    // Adds an account. Throws std::invalid_argument when the user exists, a
    // permission letter is unknown or the home folder is not a folder.
    void add_user(const std::string& username, const std::string& password, const std::string& homedir,
                  const std::string& perm = kReadPerms, const std::string& msg_login = "Login successful.",
                  const std::string& msg_quit = "Goodbye.");
    // Adds the user "anonymous", who logs in with any password.
    void add_anonymous(const std::string& homedir, const std::string& perm = kReadPerms,
                       const std::string& msg_login = "Login successful.", const std::string& msg_quit = "Goodbye.");
    void remove_user(const std::string& username);
    // Gives `perm` instead of the user's own permissions inside `directory`
    // (and below it when `recursive`).
    void override_perm(const std::string& username, const std::string& directory, const std::string& perm,
                       bool recursive = false);
    bool has_user(const std::string& username) const;

    // The operations the handler calls; a subclass may answer differently.
    virtual bool validate_authentication(const std::string& username, const std::string& password,
                                         FTPHandler& handler);
    virtual std::string get_home_dir(const std::string& username);
    virtual bool has_perm(const std::string& username, char perm, const std::string& path = {});
    virtual std::string get_perms(const std::string& username);
    virtual std::string get_msg_login(const std::string& username);
    virtual std::string get_msg_quit(const std::string& username);

    // Throws std::invalid_argument for a letter outside "elradfmwMT".
    static void check_perm_letters(const std::string& perm);

protected:
    std::map<std::string, UserEntry> user_table_;
};

}  // namespace orvalis::ftp
