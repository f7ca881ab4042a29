// The commands of file and folder management: MKD, RMD, DELE, RNFR, RNTO,
// SIZE, MDTM, MFMT and SITE (CHMOD, HELP).

#include "detail/connection.h"
#include "listing.h"
#include "platform/utf8_path.h"

#include <charconv>
#include <filesystem>

namespace orvalis::ftp {

namespace {

namespace fs = std::filesystem;

// Gives the client the bare system message, such as "Permission denied". The what() of a
// filesystem_error can also contain local paths, which mean nothing to a client that sees only
// paths below its home folder. Other exceptions have no error code, so their what() is used.
std::string error_text(const std::exception& e) {
    if (auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) {
        return fe->code().message();
    }
    if (auto* se = dynamic_cast<const std::system_error*>(&e)) {
        return se->code().message();
    }
    return e.what();
}

}  // namespace

// ---------------------------------------------------------------------------
// Folders and files

void Connection::cmd_MKD(const std::string&, const std::string& path) { handler_->ftp_MKD(path); }
// The path has passed the gate by now. No reply is sent here; that is left to the method called on
// handler_.
void Connection::cmd_RMD(const std::string&, const std::string& path) { handler_->ftp_RMD(path); }
void Connection::cmd_DELE(const std::string&, const std::string& path) { handler_->ftp_DELE(path); }
void Connection::cmd_RNFR(const std::string&, const std::string& path) { handler_->ftp_RNFR(path); }
void Connection::cmd_RNTO(const std::string&, const std::string& path) { handler_->ftp_RNTO(path); }

void Connection::default_MKD(const std::string& path) {
    try {
        // Failure arrives as an exception, so the success reply after the try block is reached
        // only when the folder exists. The commands below follow the same pattern.
        fs_->mkdir(path);
    } catch (const std::exception& e) {
        reply(550, "Can't create folder: " + error_text(e) + ".");
        return;
    }
    // The local path is turned back into the client's form, so the reply does not show where the
    // home folder lies on the disk.
    reply(257, "\"" + quote_path(fs_->fs2ftp(path)) + "\" folder created.");
}

void Connection::default_RMD(const std::string& path) {
    // Both sides are normalized as text, without reading the disk, so that another spelling of the
    // home folder such as "/srv/./u" for "/srv/u" is recognized too.
    if (fs_->validpath(path) &&
        platform::utf8_path(path).lexically_normal() == platform::utf8_path(fs_->root()).lexically_normal()) {
        reply(550, "Can't remove the home folder.");
        return;
    }
    try {
        fs_->rmdir(path);
    } catch (const std::exception& e) {
        reply(550, "Can't remove folder: " + error_text(e) + ".");
        return;
    }
    reply(250, "Folder removed.");
}

void Connection::default_DELE(const std::string& path) {
    try {
        fs_->remove(path);
    } catch (const std::exception& e) {
        reply(550, "Can't delete file: " + error_text(e) + ".");
        return;
    }
    reply(250, "File removed.");
}

void Connection::default_RNFR(const std::string& path) {
    if (!fs_->lexists(path)) {
        reply(550, "No such file or folder.");
        return;
    }
    // Tested at RNFR, so that default_RNTO() never gets the home folder as its source.
    if (platform::utf8_path(path).lexically_normal() == platform::utf8_path(fs_->root()).lexically_normal()) {
        reply(550, "Can't rename the home folder.");
        return;
    }
    // Stored only after both checks. It lasts until the next command: RNTO uses it up, and
    // dispatch() clears it for others except a new RNFR.
    rnfr_ = path;
    reply(350, "Ready for destination name.");
}

void Connection::default_RNTO(const std::string& path) {
    if (rnfr_.empty()) {
        reply(503, "Bad sequence of commands: use RNFR first.");
        return;
    }
    // The source is used up before the attempt, so after a failed rename the client must send RNFR
    // again. A moved-from string has no specified content, hence the explicit clear(): the empty
    // string is the mark for "no RNFR".
    const std::string source = std::move(rnfr_);
    rnfr_.clear();
    try {
        fs_->rename(source, path);
    } catch (const std::exception& e) {
        reply(550, "Can't rename: " + error_text(e) + ".");
        return;
    }
    reply(250, "Renaming ok.");
}

void Connection::cmd_SIZE(const std::string&, const std::string& path) {
    if (!fs_->isfile(path)) {
        reply(550, "Not a file.");
        return;
    }
    // The file can vanish or become unreadable after the isfile() test, so the query itself may
    // still throw.
    try {
        reply(213, std::to_string(fs_->getsize(path)));
    } catch (const std::exception& e) {
        reply(550, error_text(e) + ".");
    }
}

void Connection::cmd_MDTM(const std::string&, const std::string& path) {
    if (!fs_->isfile(path)) {
        reply(550, "Not a file.");
        return;
    }
    try {
        reply(213, format_mdtm(fs_->getmtime(path)));
    } catch (const std::exception& e) {
        reply(550, error_text(e) + ".");
    }
}

void Connection::cmd_MFMT(const std::string& arg, const std::string&) {
    // Only the first space separates, so a file name may contain spaces. The gate can't resolve
    // this argument because it holds the time as well; the row therefore says PathArg::none and
    // the path is checked below.
    const auto space = arg.find(' ');
    if (space == std::string::npos) {
        reply(501, "Syntax error: MFMT <time> <file>.");
        return;
    }
    const auto when = parse_mdtm(arg.substr(0, space));
    if (!when) {
        reply(501, "Invalid time.");
        return;
    }
    const std::string name = arg.substr(space + 1);
    // Does here what the gate does for other commands, with the letter for changing times. On
    // failure the reply has been sent.
    auto local = resolve_path(name, 'T');
    if (!local) {
        return;
    }
    if (!fs_->isfile(*local)) {
        reply(550, "Not a file.");
        return;
    }
    try {
        fs_->utime(*local, *when);
    } catch (const std::exception& e) {
        reply(550, error_text(e) + ".");
        return;
    }
    reply(213, "Modify=" + format_mdtm(*when) + "; " + name + ".");
}

void Connection::cmd_SITE(const std::string& arg, const std::string&) {
    // Without a space find() gives npos, and substr() then takes the whole argument.
    std::string sub = arg.substr(0, arg.find(' '));
    for (auto& c : sub) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (sub == "HELP") {
        reply_multi(214, "The following SITE commands are recognized:", {"CHMOD", "HELP"}, "Help SITE command successful.");
        return;
    }
    if (sub == "CHMOD") {
        // SITE CHMOD <octal mode> <path>
        std::string_view rest = std::string_view(arg).substr(std::min(arg.size(), sub.size() + 1));
        // "SITE CHMOD" alone has an argument of 5 characters while the path text would start at 6.
        // The min() above keeps substr() from throwing, and the empty rest ends in the syntax
        // error here.
        const auto space = rest.find(' ');
        if (space == std::string_view::npos) {
            reply(501, "Syntax error: SITE CHMOD <mode> <path>.");
            return;
        }
        unsigned mode = 0;
        const auto mode_text = rest.substr(0, space);
        auto [ptr, ec] = std::from_chars(mode_text.data(), mode_text.data() + mode_text.size(), mode, 8);
        // Every character must be an octal digit: "644" gives 420, while "789" stops at the 8 and
        // is refused. "10000" is 4096, one above the limit of 07777.
        if (ec != std::errc() || ptr != mode_text.data() + mode_text.size() || mode > 07777) {
            reply(501, "Invalid mode.");
            return;
        }
        // The path may contain spaces, as only the first one after the mode separates.
        auto local = resolve_path(std::string(rest.substr(space + 1)), 'M');
        if (!local) {
            return;
        }
        try {
            fs_->chmod(*local, mode);
        } catch (const std::exception& e) {
            reply(550, error_text(e) + ".");
            return;
        }
        reply(200, "SITE CHMOD successful.");
        return;
    }
    reply(501, "Unknown SITE command.");
}

}  // namespace orvalis::ftp
