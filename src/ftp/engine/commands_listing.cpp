// The commands of navigation and listing: the current folder (CWD, CDUP,
// PWD) and the listings (LIST, NLST, MLSD, MLST).

#include "authorizer.h"
#include "detail/command_helpers.h"
#include "detail/connection.h"
#include "listing.h"
#include "platform/local_time.h"
#include "platform/utf8_path.h"

#include <algorithm>
#include <filesystem>

namespace orvalis::ftp {

using detail::basename_of;

namespace {

namespace fs = std::filesystem;

}  // namespace

// ---------------------------------------------------------------------------
// Listings

std::string Connection::build_listing(const std::string& path, int style, bool& ok) {
    // style: 0 LIST (ls -l), 1 NLST (names), 2 MLSD (facts)
    ok = false;
    // Facts are gathered first and formatted afterwards. Until the gathering has succeeded `ok`
    // stays false, which is how callers tell a failure from an empty folder: both return an empty
    // string.
    std::vector<FileFacts> entries;
    std::error_code ec;
    auto self_facts = stat_path(path, basename_of(path), ec);
    if (!self_facts) {
        return {};
    }
    if (self_facts->is_dir) {
        std::vector<std::string> names;
        try {
            names = fs_->listdir(path);
        } catch (const std::exception&) {
            return {};
        }
        // Uploads in progress are not shown: no client could act on them.
        std::erase_if(names, [](const std::string& name) { return is_upload_temporary_name(name); });
        // Sorts by byte value, so "B" comes before "a".
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            auto facts = stat_path(
                platform::utf8_generic_text(platform::utf8_path(path) / platform::utf8_path(name)), name, ec);
            // An entry that can't be examined, for instance because it was deleted since
            // listdir(), is left out instead of failing the whole listing.
            if (facts) {
                entries.push_back(std::move(*facts));
            }
        }
    } else {
        // A path to a single file gives a listing of one entry.
        entries.push_back(std::move(*self_facts));
    }
    ok = true;
    // Read once, so that every line is formatted against the same moment.
    const auto now = platform::now_unix();
    // Only the facts format shows permissions. They are the user's general ones, asked without a
    // path.
    const std::string perms = style == 2 ? config_->authorizer->get_perms(username_) : std::string();
    std::string out;
    for (const auto& facts : entries) {
        if (style == 0) {
            out += format_list_line(facts, now, config_->use_gmt_times);
        } else if (style == 1) {
            // The name alone, without its folder: "NLST docs" gives "a.txt", not "docs/a.txt".
            out += facts.name;
        } else {
            out += format_mlsx_line(facts, perms);
        }
        out += "\r\n";
    }
    return out;
}

void Connection::default_LIST(const std::string& path) {
    // Tested before the folder is read, so no listing is built that could not be sent.
    if (!has_data_setup()) {
        reply(425, "Use PORT or PASV first.");
        return;
    }
    bool ok = false;
    // The whole text is built before the transfer starts, so a failure can still be answered with
    // a plain 550.
    std::string text = build_listing(path, 0, ok);
    if (!ok) {
        reply(550, "No such file or folder.");
        return;
    }
    start_transfer(detail::TransferJob{detail::TransferJob::Kind::listing, path, nullptr, std::move(text), {}},
                   "Here comes the directory listing.");
}

void Connection::default_NLST(const std::string& path) {
    if (!has_data_setup()) {
        reply(425, "Use PORT or PASV first.");
        return;
    }
    bool ok = false;
    std::string text = build_listing(path, 1, ok);
    if (!ok) {
        reply(550, "No such file or folder.");
        return;
    }
    start_transfer(detail::TransferJob{detail::TransferJob::Kind::listing, path, nullptr, std::move(text), {}},
                   "Here comes the name list.");
}

void Connection::default_MLSD(const std::string& path) {
    // build_listing() would accept a file and list it as one entry, so this command has to refuse
    // files itself.
    if (!fs_->isdir(path)) {
        reply(501, "No such folder.");
        return;
    }
    if (!has_data_setup()) {
        reply(425, "Use PORT or PASV first.");
        return;
    }
    bool ok = false;
    std::string text = build_listing(path, 2, ok);
    if (!ok) {
        reply(550, "Can't list folder.");
        return;
    }
    start_transfer(detail::TransferJob{detail::TransferJob::Kind::listing, path, nullptr, std::move(text), {}},
                   "Here comes the folder listing.");
}

void Connection::cmd_LIST(const std::string&, const std::string& path) { handler_->ftp_LIST(path); }
void Connection::cmd_NLST(const std::string&, const std::string& path) { handler_->ftp_NLST(path); }
void Connection::cmd_MLSD(const std::string&, const std::string& path) { handler_->ftp_MLSD(path); }

void Connection::cmd_MLST(const std::string& arg, const std::string& path) {
    std::error_code ec;
    // The name is left empty because it is replaced below by the path as the client knows it.
    auto facts = stat_path(path, {}, ec);
    if (!facts) {
        reply(550, "No such file or folder.");
        return;
    }
    // The same fallback as in dispatch(), which resolved an empty argument to the current folder;
    // the two must agree, or the name shown would not belong to the facts.
    const std::string shown = fs_->ftpnorm(arg.empty() ? fs_->cwd() : arg);
    facts->name = shown;
    const std::string line = format_mlsx_line(*facts, config_->authorizer->get_perms(username_));
    // The facts travel inside the reply, so unlike MLSD this command needs no PORT or PASV.
    reply_multi(250, "Listing " + shown, {line}, "End MLST.");
}

// ---------------------------------------------------------------------------
// The current folder

void Connection::cmd_CWD(const std::string&, const std::string& path) { handler_->ftp_CWD(path); }

void Connection::cmd_CDUP(const std::string&, const std::string&) {
    // The gate passes no path for this command, so the parent folder is resolved and its
    // permission checked here. When that fails the reply has been sent and the folder stays as it
    // is.
    auto local = resolve_path("..", 'e');
    if (local) {
        handler_->ftp_CWD(*local);
    }
}

void Connection::default_CWD(const std::string& path) {
    if (!fs_->isdir(path)) {
        reply(550, "No such folder.");
        return;
    }
    std::error_code ec;
    // Opened only to learn whether the folder can be read; the iterator is not used further. With
    // `ec` the constructor reports a failure there instead of throwing, and the client stays in
    // its old folder.
    fs::directory_iterator probe(platform::utf8_path(path), ec);
    if (ec) {
        reply(550, "Can't enter folder: " + ec.message() + ".");
        return;
    }
    // The current folder is kept in the client's form, so the local path is converted back. This
    // must come before the reply, which reads cwd().
    fs_->set_cwd(fs_->fs2ftp(path));
    if (!config_->directory_message.empty()) {
        reply(250, config_->directory_message);
    } else {
        reply(250, "\"" + quote_path(fs_->cwd()) + "\" is the current folder.");
    }
}

void Connection::cmd_PWD(const std::string&, const std::string&) {
    reply(257, "\"" + quote_path(fs_->cwd()) + "\" is the current folder.");
}

}  // namespace orvalis::ftp
