#include "session_events.h"

#include "ftp/engine/authorizer.h"

namespace orvalis {
namespace {

using Kind = ftp::SessionEvent::Kind;

activity::LoginRefusal refusal(ftp::SessionEvent::Refusal reason) {
    using R = ftp::SessionEvent::Refusal;
    switch (reason) {
    case R::wrong_password: return activity::LoginRefusal::wrong_password;
    case R::unknown_user: return activity::LoginRefusal::unknown_user;
    case R::anonymous_refused: return activity::LoginRefusal::anonymous_refused;
    case R::tls_required: return activity::LoginRefusal::tls_required;
    case R::penalty_hold: return activity::LoginRefusal::too_many_failures;
    }
    return activity::LoginRefusal::wrong_password;
}

activity::TlsProblem tls_problem(ftp::SessionEvent::TlsProblem problem) {
    using P = ftp::SessionEvent::TlsProblem;
    switch (problem) {
    case P::unknown: return activity::TlsProblem::unknown;
    case P::old_protocol: return activity::TlsProblem::old_protocol;
    case P::ssl2_hello: return activity::TlsProblem::ssl2_hello;
    case P::no_shared_cipher: return activity::TlsProblem::old_ciphers;
    case P::not_tls: return activity::TlsProblem::not_tls;
    case P::certificate_refused: return activity::TlsProblem::certificate_refused;
    }
    return activity::TlsProblem::unknown;
}

activity::EventDetail detail_of(const ftp::SessionEvent& e, bool anonymous_logins) {
    switch (e.kind) {
    case Kind::connected: return activity::Connected{};
    case Kind::logged_in:
        return activity::LoggedIn{e.user, anonymous_logins || e.user == ftp::Authorizer::kAnonymousUser};
    case Kind::login_refused: return activity::LoginRefused{refusal(e.refusal), e.user, e.retry_after};
    case Kind::file_received: return activity::FileReceived{e.path, e.bytes, e.duration};
    case Kind::upload_cut: return activity::UploadCut{e.path, e.bytes, e.leftover};
    case Kind::path_refused: return activity::PathRefused{e.path};
    case Kind::tls_failed: return activity::TlsFailed{tls_problem(e.tls_problem), e.offered};
    case Kind::data_connection_timeout: return activity::DataConnectionTimeout{e.waited};
    case Kind::too_many_connections:
        return activity::TooManyConnections{e.limit == ftp::SessionEvent::Limit::total
                                                ? activity::ConnectionLimit::total
                                                : activity::ConnectionLimit::per_address,
                                            e.maximum};
    case Kind::disconnected: return activity::Disconnected{};
    }
    return activity::Disconnected{};
}

}  // namespace

activity::ServerEvent to_server_event(const ftp::SessionEvent& event, activity::ServerType server,
                                      bool anonymous_logins) {
    return activity::make_event(server, event.peer, detail_of(event, anonymous_logins));
}

}  // namespace orvalis
