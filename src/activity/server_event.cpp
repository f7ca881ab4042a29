/*
 * Checks while compiling that the variant's alternatives line up with EventKind, then sorts the
 * kinds into problems and ordinary events. make_event() builds an event stamped with the current
 * time, and the journal uses is_problem() to decide what a device's last problem is.
 */
#include "activity/server_event.h"

#include <utility>

namespace orvalis::activity {

namespace {

// kind() reads the kind off the variant's index: each alternative must sit
// at the place of its own kind.
template <std::size_t... I>
constexpr bool kinds_in_order(std::index_sequence<I...>) {
    // Folds the comparison over every index, so a single misplaced alternative stops the build.
    return ((std::variant_alternative_t<I, EventDetail>::kind == static_cast<EventKind>(I)) && ...);
}
static_assert(kinds_in_order(std::make_index_sequence<kEventKindCount>{}),
              "EventDetail's alternatives must follow the order of EventKind");
// Ties the count to the last kind, so the check above covers index 0 up to address_changed.
static_assert(static_cast<std::size_t>(EventKind::address_changed) + 1 == kEventKindCount);

}  // namespace

bool ServerEvent::is_problem() const {
    switch (kind()) {
    case EventKind::login_refused:
    case EventKind::upload_cut:
    case EventKind::path_refused:
    case EventKind::tls_failed:
    case EventKind::data_connection_timeout:
    case EventKind::too_many_connections:
    case EventKind::server_start_failed:
        return true;
    case EventKind::connected:
    case EventKind::logged_in:
    case EventKind::file_received:
    case EventKind::disconnected:
    case EventKind::server_started:
    case EventKind::server_stopped:
    case EventKind::address_changed:
        return false;
    }
    return false;
}

ServerEvent make_event(ServerType server, std::string peer, EventDetail detail) {
    // The time is that of this call, not of the later report().
    return ServerEvent{ServerEvent::Clock::now(), server, std::move(peer), std::move(detail)};
}

const char* server_display_name(ServerType server) {
    switch (server) {
    case ServerType::ftp:
        return "FTP";
    case ServerType::ftps:
        return "FTPS";
    case ServerType::sftp:
        return "SFTP";
    }
    return "FTP";
}

}  // namespace orvalis::activity
