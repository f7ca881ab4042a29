// Feature negotiation (FEAT, OPTS) and the TLS commands (AUTH, PBSZ, PROT,
// CCC), which go to the session's security layer; the layer's defaults are
// those of plain FTP (tls_layer.cpp has the TLS one).

#include "detail/connection.h"

#include <algorithm>

namespace orvalis::ftp {

using detail::tcp;

// ---------------------------------------------------------------------------
// Security layer defaults (plain FTP)

namespace detail {

// True lets greet() go on to the 220; false would make it close the connection without a greeting.
asio::awaitable<bool> SecurityLayer::before_greeting(Connection&) { co_return true; }

// False makes begin_tls() close the connection, since a client that expects a handshake can't
// carry on in plain.
asio::awaitable<bool> SecurityLayer::upgrade_control(Connection&) { co_return false; }

// The channel takes over the socket, which is moved all the way and not usable by the caller
// afterwards.
asio::awaitable<std::shared_ptr<Channel>> SecurityLayer::wrap_data(Connection&, tcp::socket socket) {
    co_return std::make_shared<PlainChannel>(std::move(socket));
}

// These four only reply and leave after_ alone, so the session carries on unencrypted.
void SecurityLayer::cmd_AUTH(Connection& c, const std::string&) { c.reply(502, "AUTH not supported."); }
void SecurityLayer::cmd_PBSZ(Connection& c, const std::string&) { c.reply(502, "PBSZ not supported."); }
void SecurityLayer::cmd_PROT(Connection& c, const std::string&) { c.reply(502, "PROT not supported."); }
void SecurityLayer::cmd_CCC(Connection& c, const std::string&) { c.reply(502, "CCC not supported."); }

}  // namespace detail

// ---------------------------------------------------------------------------
// Features

void Connection::cmd_FEAT(const std::string&, const std::string&) {
    // The MLST facts listed here are the same five that cmd_OPTS() names in its reply; change both
    // together.
    std::vector<std::string> lines = {"EPRT", "EPSV", "MDTM", "MFMT", "MLST type*;size*;modify*;perm*;unique*;",
                                      "REST STREAM", "SIZE", "TVFS", "UTF8"};
    security_->add_features(lines);
    // Sorted after the security layer has added its lines, so that they fall into place among the
    // others.
    std::sort(lines.begin(), lines.end());
    reply_multi(211, "Features supported:", lines, "End");
}

// Stores nothing: each branch only picks a reply, and matching ignores case.
void Connection::cmd_OPTS(const std::string& arg, const std::string&) {
    std::string upper = arg;
    for (auto& c : upper) {
        // The argument may hold UTF-8 bytes, which are negative where char is signed, and
        // toupper() is undefined for those without the cast.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (upper == "UTF8 ON" || upper == "UTF8" || upper == "UTF-8 ON") {
        reply(200, "Always in UTF8 mode.");
    } else if (upper == "UTF8 OFF") {
        // Answered with 200 although nothing is switched, because admit() decodes every argument
        // but the password the same way whatever was asked here.
        reply(200, "UTF8 mode stays on; CP949 names are understood too.");
    } else if (upper.rfind("MLST", 0) == 0) {
        // Any argument starting with MLST gets the full list: "MLST size;" is answered with all
        // five facts.
        reply(200, "MLST OPTS type;size;modify;perm;unique;");
    } else {
        reply(501, "Invalid OPTS argument.");
    }
}

// ---------------------------------------------------------------------------
// TLS commands go to the security layer

void Connection::cmd_AUTH(const std::string& arg, const std::string&) { security_->cmd_AUTH(*this, arg); }
void Connection::cmd_PBSZ(const std::string& arg, const std::string&) { security_->cmd_PBSZ(*this, arg); }
void Connection::cmd_PROT(const std::string& arg, const std::string&) { security_->cmd_PROT(*this, arg); }
void Connection::cmd_CCC(const std::string& arg, const std::string&) { security_->cmd_CCC(*this, arg); }

}  // namespace orvalis::ftp
