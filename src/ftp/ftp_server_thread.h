#pragma once

// The thread that runs the FTP engine's server loop for the FTP and FTPS
// managers, under the name the OS shows ("FTP-Server-Thread",
// "FTPS-Server-Thread"). It never keeps the process alive: its owner may
// wait for it with a time limit and then let it go. Dropping the last
// reference to a running thread detaches it instead of blocking or aborting.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace orvalis {

class FtpServerThread {
public:
    // Starts `body` on a new thread with the given name.
    FtpServerThread(std::string name, std::function<void()> body);
    ~FtpServerThread();
    FtpServerThread(const FtpServerThread&) = delete;
    FtpServerThread& operator=(const FtpServerThread&) = delete;

    const std::string& name() const { return name_; }
    bool is_alive() const;
    // Waits at most `limit`; true when the thread has ended (it is then joined).
    bool join_for(std::chrono::milliseconds limit);

private:
    std::string name_;
    std::shared_future<void> done_;
    std::thread thread_;
};

}  // namespace orvalis
