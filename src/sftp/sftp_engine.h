#pragma once

// The SFTP version 3 packet engine of one session: it takes the bytes that
// arrive on the channel, cuts them into packets, checks each packet's
// bounds, dispatches it through one table to OrvalisSFTPServer and its
// handles, and appends the replies to an output buffer. It does no I/O of its
// own, so the transport decides when to read and when to send.

#include "sftp/orvalis_sftp_server.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvalis::sftp {

class SftpEngine {
public:
    // Longest packet accepted (length field), as OpenSSH's server: 256 KiB.
    static constexpr std::uint32_t kMaxPacketLength = 256 * 1024;
    // Longest data returned by one READ.
    static constexpr std::uint32_t kMaxReadLength = kMaxPacketLength - 1024;
    // Most handles open at once in one session.
    static constexpr std::size_t kMaxHandles = 64;
    // Each open directory holds its whole listing in memory.
    static constexpr std::size_t kMaxDirectoryHandles = 4;
    // Entries per NAME reply of READDIR.
    static constexpr std::size_t kNamesPerReply = 100;
    // WRITE requests that continue one another in one file are stored with
    // one system call, up to this many bytes or requests at a time.
    static constexpr std::size_t kMaxJoinedWriteBytes = 1024 * 1024;
    static constexpr std::size_t kMaxJoinedWrites = 256;

    explicit SftpEngine(OrvalisSFTPServer& server);
    ~SftpEngine();

    // Handles every complete packet in data[0, length) and appends the
    // replies to `out`, in the order of the requests. Returns the number of
    // bytes consumed (a partial packet at the end is left for the next call).
    // Stops early once `out` holds more than `out_limit` bytes. After a
    // protocol violation it returns what it consumed and failed() is true;
    // the session must end. Every WRITE among the packets has been stored
    // when it returns.
    std::size_t process(const char* data, std::size_t length, std::string& out, std::size_t out_limit);

    bool failed() const { return failed_; }
    const std::string& failure_reason() const { return failure_reason_; }

    // Closes every handle still open (end of the session); an upload left
    // open is logged as incomplete.
    void close_all();

private:
    class Reader;
    struct DirectoryHandle {
        std::vector<NameEntry> entries;
        std::size_t next = 0;
    };
    struct Handle {
        std::unique_ptr<OrvalisSFTPHandle> file;
        std::unique_ptr<DirectoryHandle> dir;
    };
    // WRITE requests held back so that they are stored together: they go
    // to one file, each beginning where the one before it ended. Their data
    // stays in the caller's input buffer until process() returns.
    struct JoinedWrite {
        std::uint32_t handle = 0;
        std::uint64_t offset = 0;  // of the first piece
        std::uint64_t length = 0;  // of all pieces
        std::vector<std::string_view> pieces;
        std::vector<std::uint32_t> ids;  // one per piece
    };
    using Method = void (SftpEngine::*)(std::uint32_t id, Reader& in, std::string& out);
    struct Command {
        std::uint8_t type;
        Method method;
    };
    static const Command kCommands[];

    void handle_packet(std::uint8_t type, Reader& in, std::string& out);
    // Stores the held-back writes and appends their replies.
    void flush_writes(std::string& out);

    void do_open(std::uint32_t id, Reader& in, std::string& out);
    void do_close(std::uint32_t id, Reader& in, std::string& out);
    void do_read(std::uint32_t id, Reader& in, std::string& out);
    void do_write(std::uint32_t id, Reader& in, std::string& out);
    void do_lstat(std::uint32_t id, Reader& in, std::string& out);
    void do_fstat(std::uint32_t id, Reader& in, std::string& out);
    void do_setstat(std::uint32_t id, Reader& in, std::string& out);
    void do_opendir(std::uint32_t id, Reader& in, std::string& out);
    void do_readdir(std::uint32_t id, Reader& in, std::string& out);
    void do_remove(std::uint32_t id, Reader& in, std::string& out);
    void do_mkdir(std::uint32_t id, Reader& in, std::string& out);
    void do_rmdir(std::uint32_t id, Reader& in, std::string& out);
    void do_realpath(std::uint32_t id, Reader& in, std::string& out);
    void do_stat(std::uint32_t id, Reader& in, std::string& out);
    void do_rename(std::uint32_t id, Reader& in, std::string& out);
    void do_unsupported(std::uint32_t id, Reader& in, std::string& out);

    std::string add_handle(Handle handle);
    Handle* find_handle(const std::string& handle);
    void reply_attrs_or_failure(std::uint32_t id, const std::optional<platform::FileAttributes>& attrs, std::string& out);

    OrvalisSFTPServer& server_;
    bool initialized_ = false;
    bool failed_ = false;
    std::string failure_reason_;
    std::uint32_t next_handle_ = 1;
    std::map<std::uint32_t, Handle> handles_;
    JoinedWrite joined_;
};

// The "ls -l" style long name that NAME replies of READDIR carry.
std::string long_name(const NameEntry& entry);

}  // namespace orvalis::sftp
