#pragma once

// A small message channel from a second start of the program to the instance
// that already runs in the same log-on session of the same user: one line of
// request, one line of answer, each at most kInstanceMessageMax bytes. The
// single-instance guard decides which process runs; this only lets the
// second one ask the first to come forward.
//
// Only the user who runs the instance can reach it. POSIX: a Unix socket
// "<name>.sock" in the folder of the single-instance key (the session's
// $XDG_RUNTIME_DIR, else the per-user settings folder), mode 0600, and the
// peer's user id is checked on every connection. Windows: a named pipe
// named after the log-on session and the user's SID, whose access list
// admits that user alone, refusing remote clients.
//
// The instance serves one connection at a time on a thread of its own; a
// client that does not send its line within the read limit, or sends more
// than the limit of bytes without a line end, is dropped unanswered.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace orvalis::platform {

inline constexpr std::size_t kInstanceMessageMax = 256;

class InstanceChannel {
public:
    // Gets a request (the line without its end) and gives the answer; runs
    // on the channel's thread, one request at a time. An answer longer than
    // kInstanceMessageMax is cut; a line end in it ends it.
    using Handler = std::function<std::string(const std::string& request)>;

    // Listens on the channel `name` of this user's session; null with `ec`
    // set when it cannot (another process holds the name). A channel file
    // left behind by an instance that died is replaced: call this only while
    // holding the single-instance guard.
    static std::unique_ptr<InstanceChannel> listen(const std::string& name, Handler handler, std::error_code& ec,
                                                   std::chrono::milliseconds read_limit = std::chrono::seconds(2));

    // Stops serving and removes the channel; returns once the thread has
    // ended, after the handler that runs at that moment, if any, returned.
    virtual ~InstanceChannel() = default;

protected:
    InstanceChannel() = default;
};

// Sends `request` (one line, without a line end) to the instance listening
// on `name` in this user's session and returns its answer; nothing when no
// instance listens there, none answers within `timeout`, or the request is
// longer than kInstanceMessageMax. On Windows the
// instance is also allowed to bring its window to the foreground, which
// Windows otherwise refuses a program the user did not just start.
std::optional<std::string> ask_running_instance(const std::string& name, const std::string& request,
                                                std::chrono::milliseconds timeout);

}  // namespace orvalis::platform
