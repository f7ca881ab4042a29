#pragma once

// One view of the three server managers for the window and the tray: the
// FTP and FTPS managers share FtpManagerBase; the SFTP manager is a
// class of its own and exists only when the program is built with libssh, so
// everything that touches it is kept in this one place. Every function
// treats a null manager as a server that does not run.

#include <optional>
#include <string>

namespace orvalis {

class FtpManagerBase;
class SFTPServerManager;

namespace manager_access {

bool is_running(const FtpManagerBase* manager);
bool is_running(const SFTPServerManager* manager);
bool stop_server(FtpManagerBase* manager);
bool stop_server(SFTPServerManager* manager);
std::optional<int> get_port(const FtpManagerBase* manager);
std::optional<int> get_port(const SFTPServerManager* manager);

// The bookkeeping the tray's verification looks at.
struct Observation {
    bool present = false;
    bool claimed_running = false;
    bool has_server = false;  // `server` (FTP, FTPS) or `server_socket` (SFTP)
    bool has_thread = false;
    bool thread_alive = false;  // SFTP only; a failing query counts as dead
};
Observation observe(const FtpManagerBase* manager);
Observation observe(const SFTPServerManager* manager);

// Sets `running` false and drops the server (or socket) and thread
// references. Never stops, joins or blocks: the managers own the objects,
// and a thread that still runs is let go.
void reset(FtpManagerBase* manager);
void reset(SFTPServerManager* manager);
// Sets only `running` false.
void clear_running(FtpManagerBase* manager);
void clear_running(SFTPServerManager* manager);

}  // namespace manager_access
}  // namespace orvalis
