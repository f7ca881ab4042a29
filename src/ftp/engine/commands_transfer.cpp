// The commands of file transfer: the transfer parameters (TYPE, MODE, STRU,
// ALLO, REST) and the commands that start a transfer (RETR, STOR, APPE,
// STOU), whose data phase is in transfer.cpp.

#include "detail/command_helpers.h"
#include "detail/connection.h"

namespace orvalis::ftp {

using detail::basename_of;
using detail::parse_number;

namespace {

// Creates the temporary file of a new upload, never over an existing file.
std::unique_ptr<platform::File> open_part(PartFile& part, std::error_code& ec) {
    std::unique_ptr<platform::File> file;
    ec = part.create([&](const std::string& temporary) {
        std::error_code open_ec;
        file = platform::File::open(temporary, platform::File::Mode::exclusive, 0, open_ec);
        return open_ec;
    });
    return file;
}

}  // namespace

// ---------------------------------------------------------------------------
// Transfer parameters

void Connection::cmd_TYPE(const std::string& arg, const std::string&) {
    // "A", "A N", "I", "L 8", "L8"; the type only changes what is reported:
    // files are always moved byte for byte.
    std::string t;
    for (char c : arg) {
        if (c != ' ') {
            t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    if (t == "A" || t == "AN") {
        ascii_ = true;
        reply(200, "Type set to: ASCII.");
    } else if (t == "I" || t == "L8") {
        ascii_ = false;
        reply(200, "Type set to: Binary.");
    } else {
        reply(504, "Unsupported type \"" + arg + "\".");
    }
}

void Connection::cmd_MODE(const std::string& arg, const std::string&) {
    if (arg == "S" || arg == "s") {
        reply(200, "Transfer mode set to: S.");
    } else {
        reply(504, "Unimplemented MODE type.");
    }
}

void Connection::cmd_STRU(const std::string& arg, const std::string&) {
    if (arg == "F" || arg == "f") {
        reply(200, "File transfer structure set to: F.");
    } else {
        reply(504, "Unimplemented STRU type.");
    }
}

void Connection::cmd_ALLO(const std::string&, const std::string&) {
    reply(202, "No storage allocation necessary.");
}

void Connection::cmd_REST(const std::string& arg, const std::string&) {
    auto offset = parse_number(arg);
    if (!offset) {
        reply(501, "Invalid restart point.");
        return;
    }
    rest_ = *offset;
    reply(350, "Restarting at position " + std::to_string(rest_) + ".");
}

// ---------------------------------------------------------------------------
// Transfers

void Connection::cmd_RETR(const std::string&, const std::string& path) { handler_->ftp_RETR(path); }

void Connection::cmd_STOR(const std::string&, const std::string& path) {
    handler_->ftp_STOR(path, rest_ > 0 ? "r+" : "w");
}

void Connection::cmd_APPE(const std::string&, const std::string& path) { handler_->ftp_STOR(path, "a"); }

void Connection::cmd_STOU(const std::string& arg, const std::string&) {
    if (!has_data_setup()) {
        reply(425, "Use PORT or PASV first.");
        return;
    }
    // A new name in the current folder (or beside the suggested name).
    const std::string base = arg.empty() ? std::string("file") : arg;
    for (int i = 0; i < 1000; ++i) {
        const std::string candidate = i == 0 && !arg.empty() ? base : base + "." + std::to_string(i);
        auto local = resolve_path(candidate, 'w');
        if (!local) {
            return;
        }
        if (fs_->lexists(*local)) {
            continue;
        }
        // A name whose upload is still arriving under its temporary name
        // is taken too.
        PartFile part = PartFile::reserve_sole(*local);
        if (part.empty()) {
            continue;
        }
        std::error_code ec;
        auto file = open_part(part, ec);
        if (!file) {
            reply(550, "Can't create file: " + ec.message() + ".");
            return;
        }
        detail::TransferJob job{detail::TransferJob::Kind::stor, *local, std::move(file), {}, std::move(part), true};
        // RFC 1123 4.1.2.9: the reply names the file.
        start_transfer(std::move(job), "FILE: " + basename_of(*local));
        return;
    }
    reply(450, "No unique file name available.");
}

bool Connection::rest_within(const std::string& path) {
    if (rest_ == 0) {
        return true;
    }
    // A marker past the end would pad the file with zeros (or make a huge
    // sparse file) and still report success: refused, and forgotten.
    std::error_code ec;
    const auto facts = stat_path(path, {}, ec);
    const std::uint64_t size = facts && !facts->is_dir ? facts->size : 0;
    if (rest_ > size || (facts && facts->is_dir)) {
        rest_ = 0;
        reply(554, "Invalid REST parameter: past the end of the file.");
        return false;
    }
    return true;
}

void Connection::default_STOR(const std::string& path, const std::string& mode) {
    if (mode == "r+" && !rest_within(path)) {
        return;
    }
    if (!has_data_setup()) {
        reply(425, "Use PORT or PASV first.");
        return;
    }
    using Mode = platform::File::Mode;
    const Mode m = mode == "a" ? Mode::append : (mode == "r+" ? Mode::write_at : Mode::truncate);
    // A new upload goes to a temporary file, renamed when it is complete:
    // the name never shows a file still arriving or cut short, and an older
    // file of that name stays until then. Append and resume work in place,
    // on the partial file where the client left it.
    std::error_code ec;
    PartFile part;
    if (m == Mode::truncate) {
        // A folder cannot be replaced (and the home folder's temporary file
        // would lie outside it): refused as opening it would be.
        const auto facts = stat_path(path, {}, ec);
        if (facts && facts->is_dir) {
            reply(550, "Can't open \"" + fs_->fs2ftp(path) + "\": " +
                           std::make_error_code(std::errc::is_a_directory).message() + ".");
            return;
        }
        part = PartFile::reserve(path);
    }
    auto file = part.empty() ? platform::File::open(path, m, m == Mode::write_at ? rest_ : 0, ec) : open_part(part, ec);
    rest_ = 0;
    if (!file) {
        reply(550, "Can't open \"" + fs_->fs2ftp(path) + "\": " + ec.message() + ".");
        return;
    }
    detail::TransferJob job{detail::TransferJob::Kind::stor, path, std::move(file), {}, std::move(part)};
    start_transfer(std::move(job), "Ok to send data.");
}

void Connection::default_RETR(const std::string& path) {
    if (!rest_within(path)) {
        return;
    }
    if (!has_data_setup()) {
        reply(425, "Use PORT or PASV first.");
        return;
    }
    std::error_code ec;
    auto file = platform::File::open(path, platform::File::Mode::read, 0, ec);
    if (!file) {
        rest_ = 0;
        reply(550, "Can't open \"" + fs_->fs2ftp(path) + "\": " + ec.message() + ".");
        return;
    }
    if (rest_ > 0) {
        const auto size = file->size(ec);
        if (ec || rest_ > size) {
            rest_ = 0;
            reply(554, "Invalid REST parameter.");
            return;
        }
        file = platform::File::open(path, platform::File::Mode::read, rest_, ec);
        rest_ = 0;
        if (!file) {
            reply(550, "Can't open file: " + ec.message() + ".");
            return;
        }
    }
    detail::TransferJob job{detail::TransferJob::Kind::retr, path, std::move(file), {}, {}};
    start_transfer(std::move(job), "Opening data connection.");
}

}  // namespace orvalis::ftp
