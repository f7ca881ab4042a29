#include "tab_common.h"

#include "platform/listener.h"
#include "platform/socket_errors.h"
#include "log/logger.h"
#include "host/network_utils.h"

#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <stdexcept>
#include <vector>

namespace orvalis {
namespace {

Logger log() { return get_logger("tab_common"); }

const QString kInUse = QStringLiteral("포트사용중!!");
const QString kConfirmed = QStringLiteral("확인됨");
const QString kCheckFailed = QStringLiteral("포트확인실패");

// Creates an IPv4 TCP socket readied as the servers' listeners are
// (SO_REUSEADDR; exclusive on Windows, where SO_REUSEADDR would let the bind
// succeed on a port another program listens on), binds it to address:port
// and closes it again; no listen, no connection. Returns the socket error,
// none when the bind succeeded.
asio::error_code trial_bind(const std::string& address, int port) {
    asio::error_code ec;
    const auto ip = asio::ip::make_address_v4(address, ec);
    if (ec) return ec;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    acceptor.open(asio::ip::tcp::v4(), ec);
    if (!ec) ec = platform::prepare_listener(static_cast<std::uintptr_t>(acceptor.native_handle()));
    if (!ec) acceptor.bind(asio::ip::tcp::endpoint(ip, static_cast<unsigned short>(port)), ec);
    asio::error_code ignored;
    acceptor.close(ignored);
    return ec;
}

}  // namespace

PortProbe probe_port(int port) {
    if (port < 1 || port > 65535) return PortProbe::in_use;
    const asio::error_code error = trial_bind("0.0.0.0", port);
    if (!error) return PortProbe::free;
    return platform::is_permission_denied(error) ? PortProbe::needs_privileges : PortProbe::in_use;
}

PortCheckThread::PortCheckThread(int port_, QObject* parent)
    : QThread(parent),
      port(port_),
      table_source_([] { return platform::read_connection_table(); }),
      address_source_([] { return get_local_ip(); }) {}

bool PortCheckThread::check_port_with_netstat() {
    try {
        const platform::ConnectionTable table = table_source_();
        if (!table.ok) {
            log()->warn("netstat 체크 실패: {}", table.error);
            return false;
        }
        // ":<port> " keeps 21 from matching 121, 210 or 2121; the column
        // (local or remote) and the protocol are not told apart.
        const std::string needle = ":" + std::to_string(port) + " ";
        std::size_t pos = 0;
        const std::string& text = table.text;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            const std::string_view line(text.data() + pos, end - pos);
            pos = end + 1;
            if (line.find(needle) == std::string_view::npos) continue;
            if (line.find("LISTENING") == std::string_view::npos && line.find("ESTABLISHED") == std::string_view::npos)
                continue;
            log()->info("netstat: {}", line);
            return true;
        }
        return false;
    } catch (const std::exception& e) {
        log()->warn("netstat 체크 실패: {}", e.what());
        return false;
    } catch (...) {
        log()->warn("netstat 체크 실패: unknown error");
        return false;
    }
}

void PortCheckThread::run() {
    bool available = false;
    QString message = kCheckFailed;

    // Every path below only decides the outcome; the one emission of
    // finished follows at the end, whatever happened.
    [&] {
        try {
            if (check_port_with_netstat()) {
                log()->error("Port {} found in netstat (already in use)", port);
                message = kInUse;
                return;
            }
        } catch (const std::exception& e) {
            log()->warn("netstat 체크 건너뜀: {}", e.what());
        }

        try {
            if (port < 1 || port > 65535) throw std::out_of_range("port " + std::to_string(port) + " out of range");

            std::vector<std::string> targets{"0.0.0.0"};
            try {
                const std::string local_ip = address_source_();
                // "알 수 없음" is no address: binding it could only fail and
                // would report a free port as taken.
                if (local_ip == kUnknownAddress)
                    log()->info("LAN address unknown; testing the wildcard address only");
                else if (!local_ip.empty() && local_ip != "0.0.0.0")
                    targets.push_back(local_ip);
            } catch (const std::exception& e) {
                log()->warn("LAN address lookup failed: {}", e.what());
            }
            std::string listed;
            for (const auto& t : targets) listed += (listed.empty() ? "" : ", ") + t;
            log()->info("Port {} bind targets: {}", port, listed);

            for (const auto& address : targets) {
                const asio::error_code error = trial_bind(address, port);
                // A port below 1024 refused to an ordinary user is not taken.
                if (error && platform::is_permission_denied(error)) {
                    log()->error("Port {} on {} needs privileges (a port below 1024 needs cap_net_bind_service): {}",
                                 port, address, error.message());
                    message = kPortNeedsPrivileges;
                    return;
                }
                if (error) {
                    log()->error("Port {} in use on {}: {}", port, address, error.message());
                    message = kInUse;
                    return;
                }
            }
            log()->info("Port {} is available", port);
            available = true;
            message = kConfirmed;
        } catch (const std::exception& e) {
            log()->error("Port check failed: {}", e.what());
        } catch (...) {
            log()->error("Port check failed: unknown error");
        }
    }();

    if (available) emit status_update(kConfirmed);
    emit finished(available, message);
}

}  // namespace orvalis
