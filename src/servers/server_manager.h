#pragma once

// What every caller sees of a server manager, FTP, FTPS or SFTP alike: the
// start and the stop, the run flag and the bound port, and the bookkeeping
// that the tray checks each time its menu opens and repairs when no server
// stands behind the flag. An absent manager (a null pointer: the SFTP
// manager of a build without libssh, or one that could not be made) is a
// server that does not run.
//
// Every operation is called on the GUI thread; a manager's server threads
// may clear its run flag themselves (a failed server loop).

#include "activity/event_sink.h"
#include "receive/upload_receipt.h"

#include <memory>
#include <optional>
#include <string>

namespace orvalis {

class ServerManager {
public:
    // The bookkeeping the tray's verification looks at.
    struct Observation {
        bool claimed_running = false;  // the run flag `running`
        bool has_server = false;       // the server object (FTP, FTPS) or the listening socket (SFTP)
        bool has_thread = false;       // the server thread (FTP, FTPS) or the accept thread (SFTP)
        bool thread_alive = false;     // that thread still runs; a failing query counts as ended
    };

    virtual ~ServerManager() = default;

    // True: the server listens on its configured port, its thread runs, the
    // run flag is set and the run state is recorded. False: the server does
    // not run and the run state is as it was.
    virtual bool start_server() = 0;
    // True: the listener is closed, the run flag is clear and the server's
    // run state is cleared. False: it was not running, or the stop failed.
    virtual bool stop_server() = 0;
    // The run flag, nothing else.
    virtual bool is_running() const = 0;
    // While running the port the listener is bound to; nothing while stopped.
    virtual std::optional<int> get_port() const = 0;
    // Who hears of every completed upload (on the server's threads); none
    // until it is set. A start takes the listener set before it: a server
    // that runs keeps the one it started with.
    virtual void set_receipt_listener(ReceiptListener listener) = 0;
    // Where the server reports what happens to the devices it serves (on
    // its threads, beside its log lines) and its own starts, stops and
    // failed starts (on the caller's); none until it is set. As with the
    // receipt listener, a server that runs keeps the sink it started with;
    // its sessions hold it as long as they run.
    virtual void set_event_sink(std::shared_ptr<activity::EventSink> sink) = 0;

    // What a device can check this server by, as the printer settings show
    // it: FTPS the certificate's SHA-256 fingerprint as openssl prints it,
    // SFTP the host key's as ssh-keygen prints it ("SHA256:..."). Empty for
    // plain FTP and while the server has not made its key yet.
    virtual std::string key_fingerprint() const { return {}; }

    virtual Observation observe() const = 0;
    // Clears the run flag and drops the server (or socket) and thread
    // references. Never stops, joins or blocks: the manager owns the
    // objects, and a thread that still runs is let go.
    virtual void reset() = 0;
    // Clears only the run flag.
    virtual void clear_running() = 0;

protected:
    ServerManager() = default;
    ServerManager(const ServerManager&) = delete;
    ServerManager& operator=(const ServerManager&) = delete;
};

// Whether `manager` is there and runs.
inline bool server_runs(const ServerManager* manager) { return manager && manager->is_running(); }

}  // namespace orvalis
