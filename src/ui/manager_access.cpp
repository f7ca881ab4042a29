#include "ui/manager_access.h"

#include "ftp/ftp_manager_base.h"

#ifdef ORVALIS_HAVE_SFTP
#include "sftp/accept_thread.h"
#include "sftp/sftp_server.h"
#endif

namespace orvalis::manager_access {

bool is_running(const FtpManagerBase* manager) { return manager && manager->is_running(); }

bool stop_server(FtpManagerBase* manager) { return manager && manager->stop_server(); }

std::optional<int> get_port(const FtpManagerBase* manager) {
    return manager ? manager->get_port() : std::nullopt;
}

Observation observe(const FtpManagerBase* manager) {
    Observation o;
    if (!manager) return o;
    o.present = true;
    o.claimed_running = manager->running.load();
    o.has_server = manager->server != nullptr;
    o.has_thread = manager->server_thread != nullptr;
    o.thread_alive = o.has_thread && manager->server_thread->is_alive();
    return o;
}

void reset(FtpManagerBase* manager) {
    if (!manager) return;
    manager->running = false;
    // The server thread object detaches a thread that still runs when its
    // last reference goes, so neither line can block.
    manager->server.reset();
    manager->server_thread.reset();
}

void clear_running(FtpManagerBase* manager) {
    if (manager) manager->running = false;
}

#ifdef ORVALIS_HAVE_SFTP

bool is_running(const SFTPServerManager* manager) { return manager && manager->is_running(); }

bool stop_server(SFTPServerManager* manager) { return manager && manager->stop_server(); }

std::optional<int> get_port(const SFTPServerManager* manager) {
    return manager ? manager->get_port() : std::nullopt;
}

Observation observe(const SFTPServerManager* manager) {
    Observation o;
    if (!manager) return o;
    o.present = true;
    o.claimed_running = manager->running.load();
    o.has_server = manager->server_socket.load() != nullptr;
    o.has_thread = manager->server_thread != nullptr;
    try {
        o.thread_alive = o.has_thread && manager->server_thread->is_alive();
    } catch (...) {
        o.thread_alive = false;
    }
    return o;
}

void reset(SFTPServerManager* manager) {
    if (!manager) return;
    manager->running = false;
    // The manager keeps its own reference to the accept thread and waits
    // for it when it is destroyed; dropping these never blocks.
    manager->server_socket.store(nullptr);
    manager->server_thread.reset();
}

void clear_running(SFTPServerManager* manager) {
    if (manager) manager->running = false;
}

#else  // built without the SFTP server: there is never an SFTP manager

bool is_running(const SFTPServerManager*) { return false; }
bool stop_server(SFTPServerManager*) { return false; }
std::optional<int> get_port(const SFTPServerManager*) { return std::nullopt; }
Observation observe(const SFTPServerManager*) { return {}; }
void reset(SFTPServerManager*) {}
void clear_running(SFTPServerManager*) {}

#endif

}  // namespace orvalis::manager_access
