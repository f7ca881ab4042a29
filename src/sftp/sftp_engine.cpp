/*
 * Turns the bytes of one SFTP session into calls on its OrvalisSFTPServer and appends the binary
 * replies to a string. process() cuts whole packets out of the input, handle_packet() takes the
 * request id and looks up a handler, and the handler reads its fields through Reader before it
 * acts. Open files and folder listings share one handle table. WRITE requests are not stored at
 * once: adjoining ones gather in joined_ until flush_writes() stores and answers them. That must
 * happen before any other kind of request is served and before process() returns, because the
 * gathered pieces point into the caller's input.
 */
#include "sftp/sftp_engine.h"

#include <algorithm>

#include "sftp/sftp_console_log.h"

#include <spdlog/fmt/chrono.h>
#include <spdlog/fmt/fmt.h>

#include <ctime>
#include <string_view>

namespace orvalis::sftp {
namespace {

// Packet types of SFTP version 3.
enum : std::uint8_t {
    FXP_INIT = 1,
    FXP_VERSION = 2,
    FXP_OPEN = 3,
    FXP_CLOSE = 4,
    FXP_READ = 5,
    FXP_WRITE = 6,
    FXP_LSTAT = 7,
    FXP_FSTAT = 8,
    FXP_SETSTAT = 9,
    FXP_FSETSTAT = 10,
    FXP_OPENDIR = 11,
    FXP_READDIR = 12,
    FXP_REMOVE = 13,
    FXP_MKDIR = 14,
    FXP_RMDIR = 15,
    FXP_REALPATH = 16,
    FXP_STAT = 17,
    FXP_RENAME = 18,
    FXP_READLINK = 19,
    FXP_SYMLINK = 20,
    // From here to FXP_ATTRS the types are replies that the engine sends; as requests they match
    // no table entry and are answered as unsupported.
    FXP_STATUS = 101,
    FXP_HANDLE = 102,
    FXP_DATA = 103,
    FXP_NAME = 104,
    FXP_ATTRS = 105,
    FXP_EXTENDED = 200,
};

// Bits of the flags word that opens an attribute block. Each one announces fields that follow in
// this same order, so reader and writer must keep to it; one bit covers both uid and gid, another
// both times.
enum : std::uint32_t {
    ATTR_SIZE = 0x00000001,
    ATTR_UIDGID = 0x00000002,
    ATTR_PERMISSIONS = 0x00000004,
    ATTR_ACMODTIME = 0x00000008,
    ATTR_EXTENDED = 0x80000000,
};

constexpr std::uint32_t kProtocolVersion = 3;

// Integers travel with the high byte first, whatever the byte order of the machine: 258 becomes
// the bytes 0, 0, 1, 2.
void put_u32(std::string& out, std::uint32_t v) {
    char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                 static_cast<char>(v)};
    out.append(b, 4);
}

void put_u64(std::string& out, std::uint64_t v) {
    put_u32(out, static_cast<std::uint32_t>(v >> 32));
    put_u32(out, static_cast<std::uint32_t>(v));
}

// Strings are a 32-bit byte count followed by the bytes, without a terminator, so they may hold
// zero bytes.
void put_string(std::string& out, std::string_view s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.append(s.data(), s.size());
}

// Overwrites four bytes that are already in `out`. The place is given as an offset and not as a
// pointer because the string may move its storage while the packet grows.
void patch_u32(std::string& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<char>(v >> 24);
    out[at + 1] = static_cast<char>(v >> 16);
    out[at + 2] = static_cast<char>(v >> 8);
    out[at + 3] = static_cast<char>(v);
}

// The bytes are read as unsigned: where plain char is signed, a byte such as 0xFF would be widened
// to a negative number and spoil the higher bytes.
std::uint32_t get_u32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

// Starts a reply packet; returns the offset of its length field.
std::size_t begin_packet(std::string& out, std::uint8_t type, std::uint32_t id) {
    const std::size_t at = out.size();
    // The length is not known yet; four zero bytes hold its place until end_packet() fills them
    // in.
    put_u32(out, 0);
    out.push_back(static_cast<char>(type));
    put_u32(out, id);
    return at;
}

// Call it after the last field, with the offset from the packet's start. The length does not count
// its own four bytes: a VERSION reply takes 9 bytes (4 + 1 + 4) and carries the length 5.
void end_packet(std::string& out, std::size_t at) { patch_u32(out, at, static_cast<std::uint32_t>(out.size() - at - 4)); }

const char* status_text(SftpStatus s) {
    switch (s) {
        case SftpStatus::ok: return "Success";
        case SftpStatus::eof: return "End of file";
        case SftpStatus::no_such_file: return "No such file";
        case SftpStatus::permission_denied: return "Permission denied";
        case SftpStatus::failure: return "Failure";
        case SftpStatus::bad_message: return "Bad message";
        case SftpStatus::no_connection: return "No connection";
        case SftpStatus::connection_lost: return "Connection lost";
        case SftpStatus::op_unsupported: return "Operation unsupported";
    }
    // Reached only by a value outside the enumerators listed above.
    return "Failure";
}

// A status reply holds the code, a text and a language tag, which is left empty. "Success" gives 1
// + 4 + 4 + (4 + 7) + 4 = 24 bytes after the length field.
void reply_status(std::string& out, std::uint32_t id, SftpStatus status) {
    const std::size_t at = begin_packet(out, FXP_STATUS, id);
    put_u32(out, static_cast<std::uint32_t>(status));
    put_string(out, status_text(status));
    put_string(out, "");
    end_packet(out, at);
}

// All four groups are announced, so all of them must be written, in the order of their bits; the
// block is always 32 bytes long.
void put_attrs(std::string& out, const platform::FileAttributes& a) {
    put_u32(out, ATTR_SIZE | ATTR_UIDGID | ATTR_PERMISSIONS | ATTR_ACMODTIME);
    put_u64(out, a.size);
    put_u32(out, a.uid);
    put_u32(out, a.gid);
    put_u32(out, a.permissions);
    put_u32(out, a.atime);
    put_u32(out, a.mtime);
}

// Thrown by the reader when a packet ends before a field it must hold.
struct Truncated {};

}  // namespace

// Reads the fields of one packet; every read is checked against the
// packet's end, so a short or lying packet never reads past it.
class SftpEngine::Reader {
public:
    Reader(const char* p, std::size_t n) : p_(p), end_(p + n) {}
    std::uint32_t u32() {
        need(4);
        std::uint32_t v = get_u32(p_);
        p_ += 4;
        return v;
    }
    // The high half is read in a statement of its own: the operands of | may be evaluated in
    // either order, which could swap the halves.
    std::uint64_t u64() {
        std::uint64_t hi = u32();
        return (hi << 32) | u32();
    }
    // The result is a view into the packet, not a copy; it is valid only while the input given to
    // process() stays in place.
    std::string_view str() {
        std::uint32_t n = u32();
        need(n);
        std::string_view s(p_, n);
        p_ += n;
        return s;
    }
    SetAttributes attrs() {
        SetAttributes a;
        std::uint32_t flags = u32();
        if (flags & ATTR_SIZE) a.size = u64();
        if (flags & ATTR_UIDGID) {
            a.uid = u32();
            a.gid = u32();
        }
        if (flags & ATTR_PERMISSIONS) a.permissions = u32();
        if (flags & ATTR_ACMODTIME) {
            a.atime = u32();
            a.mtime = u32();
        }
        // Extended pairs are read only to step over them. The count comes from the client, but
        // each pair uses at least 8 bytes, so a count that is too large soon runs into the
        // packet's end and throws Truncated.
        if (flags & ATTR_EXTENDED) {
            std::uint32_t count = u32();
            for (std::uint32_t i = 0; i < count; ++i) {
                str();
                str();
            }
        }
        return a;
    }

private:
    // Compares with the bytes that remain instead of computing p_ + n, which could point beyond
    // the buffer for a large n. Must run before p_ moves.
    void need(std::size_t n) const {
        if (static_cast<std::size_t>(end_ - p_) < n) throw Truncated{};
    }
    const char* p_;
    const char* end_;
};

// One table for every request type: the dispatch never builds anything per
// packet, and a type missing here is answered as unsupported.
const SftpEngine::Command SftpEngine::kCommands[] = {
    {FXP_OPEN, &SftpEngine::do_open},
    {FXP_CLOSE, &SftpEngine::do_close},
    {FXP_READ, &SftpEngine::do_read},
    {FXP_WRITE, &SftpEngine::do_write},
    {FXP_LSTAT, &SftpEngine::do_lstat},
    {FXP_FSTAT, &SftpEngine::do_fstat},
    {FXP_SETSTAT, &SftpEngine::do_setstat},
    {FXP_FSETSTAT, &SftpEngine::do_unsupported},
    {FXP_OPENDIR, &SftpEngine::do_opendir},
    {FXP_READDIR, &SftpEngine::do_readdir},
    {FXP_REMOVE, &SftpEngine::do_remove},
    {FXP_MKDIR, &SftpEngine::do_mkdir},
    {FXP_RMDIR, &SftpEngine::do_rmdir},
    {FXP_REALPATH, &SftpEngine::do_realpath},
    {FXP_STAT, &SftpEngine::do_stat},
    {FXP_RENAME, &SftpEngine::do_rename},
    {FXP_READLINK, &SftpEngine::do_unsupported},
    {FXP_SYMLINK, &SftpEngine::do_unsupported},
    {FXP_EXTENDED, &SftpEngine::do_unsupported},
};

// The server has to outlive the engine, since open file handles keep a reference to it as well.
SftpEngine::SftpEngine(OrvalisSFTPServer& server) : server_(server) {}

SftpEngine::~SftpEngine() { close_all(); }

// Files still open here never got their CLOSE, so they are abandoned rather than closed. No
// gathered writes can be waiting, as process() flushes before it returns. Clearing the table makes
// a second call, as from the destructor, do nothing.
void SftpEngine::close_all() {
    for (auto& [id, handle] : handles_) {
        if (handle.file) handle.file->abandon();
    }
    handles_.clear();
}

// Returns how many bytes were used up; the caller presents the rest again, with more data behind
// it. The output limit is checked between packets only, so the replies of the last packet and of
// the gathered writes may go beyond it.
std::size_t SftpEngine::process(const char* data, std::size_t length, std::string& out, std::size_t out_limit) {
    std::size_t pos = 0;
    while (!failed_ && length - pos >= 4 && out.size() <= out_limit) {
        const std::uint32_t packet_length = get_u32(data + pos);
        // Bounded packets: a length the protocol cannot need ends the session
        // before anything is buffered for it.
        if (packet_length < 1 || packet_length > kMaxPacketLength) {
            failed_ = true;
            failure_reason_ = fmt::format("invalid SFTP packet length {}", packet_length);
            break;
        }
        // The packet has not fully arrived. Its length field is not counted as used, so the next
        // call starts at the same packet again.
        if (length - pos - 4 < packet_length) break;
        const char* body = data + pos + 4;
        const auto type = static_cast<std::uint8_t>(body[0]);
        // The type byte is already taken; the length check above guarantees at least that one
        // byte, so the subtraction cannot wrap.
        Reader in(body + 1, packet_length - 1);
        if (!initialized_) {
            if (type != FXP_INIT) {
                failed_ = true;
                failure_reason_ = fmt::format("SFTP packet type {} before INIT", type);
                break;
            }
            // A plain version 3 reply without extensions: in particular no
            // "posix-rename@openssh.com", whose rename replaces existing files.
            const std::size_t at = out.size();
            put_u32(out, 0);
            out.push_back(static_cast<char>(FXP_VERSION));
            put_u32(out, kProtocolVersion);
            end_packet(out, at);
            initialized_ = true;
        } else {
            handle_packet(type, in, out);
        }
        pos += 4 + packet_length;
    }
    // Also reached after a failure, so writes accepted before the bad packet are still stored and
    // answered. Without this call their pieces would point into input that the caller may discard.
    flush_writes(out);
    return pos;
}

void SftpEngine::handle_packet(std::uint8_t type, Reader& in, std::string& out) {
    std::uint32_t id = 0;
    try {
        id = in.u32();
    } catch (const Truncated&) {
        // Without an id no reply can be matched to a request, so the session ends here; a packet
        // cut short after its id only gets a bad_message status.
        failed_ = true;
        failure_reason_ = "SFTP packet without request id";
        return;
    }
    // Every other request sees the writes before it stored; so do the
    // replies, which keep the order of the requests.
    if (type != FXP_WRITE) flush_writes(out);
    // Taken after the flush, so that cutting back to it removes only what this request has added
    // and no replies to earlier writes.
    const std::size_t mark = out.size();
    try {
        for (const Command& c : kCommands) {
            if (c.type == type) {
                (this->*c.method)(id, in, out);
                return;
            }
        }
        reply_status(out, id, SftpStatus::op_unsupported);
    } catch (const Truncated&) {
        out.resize(mark);
        // Matters for a truncated WRITE, which skipped the flush above: the writes gathered before
        // it have to be answered first.
        flush_writes(out);
        reply_status(out, id, SftpStatus::bad_message);
    }
}

// The client's handle is the table number as four bytes. Numbers come from a running counter, not
// from freed slots, so a handle used after its CLOSE finds nothing instead of a newer file, short
// of the counter wrapping.
std::string SftpEngine::add_handle(Handle handle) {
    const std::uint32_t n = next_handle_++;
    handles_.emplace(n, std::move(handle));
    std::string s;
    put_u32(s, n);
    return s;
}

// Null for a handle of the wrong size or one no longer in the table. An entry holds either a file
// or a folder listing, so callers must also check that it is the kind they need.
SftpEngine::Handle* SftpEngine::find_handle(const std::string& handle) {
    if (handle.size() != 4) return nullptr;
    auto it = handles_.find(get_u32(handle.data()));
    return it == handles_.end() ? nullptr : &it->second;
}

void SftpEngine::reply_attrs_or_failure(std::uint32_t id, const std::optional<platform::FileAttributes>& attrs,
                                        std::string& out) {
    if (!attrs) return reply_status(out, id, SftpStatus::failure);
    const std::size_t at = begin_packet(out, FXP_ATTRS, id);
    put_attrs(out, *attrs);
    end_packet(out, at);
}

void SftpEngine::do_open(std::uint32_t id, Reader& in, std::string& out) {
    const std::string_view path = in.str();
    const std::uint32_t flags = in.u32();
    const SetAttributes attr = in.attrs();
    // Checked before the server is asked, so a refused request does not create or truncate a file.
    if (handles_.size() >= kMaxHandles) {
        sftp_logger()->error("Error opening file: too many open handles");
        return reply_status(out, id, SftpStatus::failure);
    }
    auto file = server_.open(path, flags, attr);
    if (!file) return reply_status(out, id, SftpStatus::failure);
    const std::string handle = add_handle({std::move(file), nullptr});
    const std::size_t at = begin_packet(out, FXP_HANDLE, id);
    put_string(out, handle);
    end_packet(out, at);
}

void SftpEngine::do_close(std::uint32_t id, Reader& in, std::string& out) {
    const std::string handle(in.str());
    Handle* h = find_handle(handle);
    if (!h) return reply_status(out, id, SftpStatus::failure);
    // The result is taken before the entry is erased, as `h` is dangling afterwards. The handle
    // goes even when closing fails, so the client cannot try again with it.
    SftpStatus status = h->file ? h->file->close() : SftpStatus::ok;
    handles_.erase(get_u32(handle.data()));
    reply_status(out, id, status);
}

void SftpEngine::do_read(std::uint32_t id, Reader& in, std::string& out) {
    const std::string handle(in.str());
    const std::uint64_t offset = in.u64();
    std::uint32_t want = in.u32();
    Handle* h = find_handle(handle);
    if (!h || !h->file) return reply_status(out, id, SftpStatus::failure);
    if (want > kMaxReadLength) want = kMaxReadLength;
    // The data is read straight into the reply packet.
    const std::size_t at = begin_packet(out, FXP_DATA, id);
    const std::size_t len_at = out.size();
    put_u32(out, 0);
    const std::size_t data_at = out.size();
    // Room for the full request is made first, and the data pointer is taken only after this
    // resize, which may move the buffer. With 200 bytes wanted and 100 read into an empty `out`,
    // the size goes from 13 to 213 and back to 113, and the packet length becomes 109.
    out.resize(data_at + want);
    const long long n = h->file->read(offset, out.data() + data_at, want);
    if (n <= 0) {
        // Drops the half-built data packet, header included, so that the status reply stands in
        // its place.
        out.resize(at);
        return reply_status(out, id, n == 0 ? SftpStatus::eof : SftpStatus::failure);
    }
    out.resize(data_at + static_cast<std::size_t>(n));
    patch_u32(out, len_at, static_cast<std::uint32_t>(n));
    end_packet(out, at);
}

void SftpEngine::do_write(std::uint32_t id, Reader& in, std::string& out) {
    const std::string handle(in.str());
    const std::uint64_t offset = in.u64();
    const std::string_view data = in.str();
    Handle* h = find_handle(handle);
    if (!h || !h->file) {
        // Gathered writes are answered before this failure to keep the replies in request order.
        flush_writes(out);
        return reply_status(out, id, SftpStatus::failure);
    }
    const std::uint32_t number = get_u32(handle.data());
    // For a file opened for appending the offsets are not compared, so its writes are joined
    // whatever offset they name.
    const bool appending = (h->file->flags & open_flags::append) != 0;
    JoinedWrite& w = joined_;
    // A write joins the waiting ones only if it is for the same file, starts where they end and
    // keeps within both limits. After 1000 bytes at offset 0, a write at 1000 joins, while one at
    // 3000 has the first stored on its own. A piece above the byte limit still passes, alone.
    if (!w.ids.empty() && (w.handle != number || (!appending && w.offset + w.length != offset) ||
                           w.length + data.size() > kMaxJoinedWriteBytes || w.ids.size() >= kMaxJoinedWrites))
        flush_writes(out);
    if (w.ids.empty()) {
        w.handle = number;
        w.offset = offset;
        w.length = 0;
    }
    // No reply is made here; the id is kept beside its piece, at the same index, and
    // flush_writes() answers it.
    w.pieces.push_back(data);
    w.ids.push_back(id);
    w.length += data.size();
}

void SftpEngine::flush_writes(std::string& out) {
    JoinedWrite& w = joined_;
    if (w.ids.empty()) return;
    // The handle cannot have gone: CLOSE and every other request flush first.
    const auto it = handles_.find(w.handle);
    const std::size_t stored = it->second.file->write(w.offset, w.pieces);
    // A write that stopped part-way answers OK for the requests it stored
    // wholly and a failure for the rest.
    std::uint64_t end = 0;
    // `end` is where each piece stops within the joined data. With three pieces of 100 bytes and
    // 250 stored, the ends are 100, 200 and 300: two requests succeed and the third fails.
    for (std::size_t i = 0; i < w.ids.size(); ++i) {
        end += w.pieces[i].size();
        reply_status(out, w.ids[i], end <= stored ? SftpStatus::ok : SftpStatus::failure);
    }
    w.pieces.clear();
    // An empty id list is the sign that no write is waiting.
    w.ids.clear();
    w.length = 0;
}

void SftpEngine::do_lstat(std::uint32_t id, Reader& in, std::string& out) {
    reply_attrs_or_failure(id, server_.lstat(in.str()), out);
}

void SftpEngine::do_stat(std::uint32_t id, Reader& in, std::string& out) {
    reply_attrs_or_failure(id, server_.stat(in.str()), out);
}

void SftpEngine::do_fstat(std::uint32_t id, Reader& in, std::string& out) {
    Handle* h = find_handle(std::string(in.str()));
    if (!h || !h->file) return reply_status(out, id, SftpStatus::failure);
    reply_attrs_or_failure(id, h->file->stat(), out);
}

void SftpEngine::do_setstat(std::uint32_t id, Reader& in, std::string& out) {
    const std::string_view path = in.str();
    const SetAttributes attr = in.attrs();
    reply_status(out, id, server_.chattr(path, attr));
}

void SftpEngine::do_opendir(std::uint32_t id, Reader& in, std::string& out) {
    const std::string_view path = in.str();
    // Listings have a limit of their own besides the common one, since each holds all its entries
    // in memory until CLOSE.
    const auto open_dirs = std::count_if(handles_.begin(), handles_.end(), [](const auto& h) { return h.second.dir != nullptr; });
    if (handles_.size() >= kMaxHandles || static_cast<std::size_t>(open_dirs) >= kMaxDirectoryHandles) {
        sftp_logger()->error("Error listing folder: too many open handles");
        return reply_status(out, id, SftpStatus::failure);
    }
    auto entries = server_.list_folder(path);
    if (!entries) return reply_status(out, id, SftpStatus::failure);
    auto dir = std::make_unique<DirectoryHandle>();
    // The whole listing is taken now; READDIR only pages through this copy, so later changes in
    // the folder do not show in it.
    dir->entries = std::move(*entries);
    const std::string handle = add_handle({nullptr, std::move(dir)});
    const std::size_t at = begin_packet(out, FXP_HANDLE, id);
    put_string(out, handle);
    end_packet(out, at);
}

void SftpEngine::do_readdir(std::uint32_t id, Reader& in, std::string& out) {
    Handle* h = find_handle(std::string(in.str()));
    if (!h || !h->dir) return reply_status(out, id, SftpStatus::failure);
    DirectoryHandle& dir = *h->dir;
    // An empty folder gets this answer at once, and others when all names are sent; the handle
    // remains open until the client closes it.
    if (dir.next >= dir.entries.size()) return reply_status(out, id, SftpStatus::eof);
    const std::size_t count = std::min(kNamesPerReply, dir.entries.size() - dir.next);
    const std::size_t at = begin_packet(out, FXP_NAME, id);
    put_u32(out, static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const NameEntry& e = dir.entries[dir.next + i];
        put_string(out, e.filename);
        put_string(out, long_name(e));
        put_attrs(out, e.attributes);
    }
    // Moves on by what was sent: if a reply held up to 100 names, 250 entries would go out as 100,
    // 100 and 50, and then end of file.
    dir.next += count;
    end_packet(out, at);
}

void SftpEngine::do_remove(std::uint32_t id, Reader& in, std::string& out) {
    reply_status(out, id, server_.remove(in.str()));
}

void SftpEngine::do_mkdir(std::uint32_t id, Reader& in, std::string& out) {
    const std::string_view path = in.str();
    const SetAttributes attr = in.attrs();
    reply_status(out, id, server_.mkdir(path, attr));
}

void SftpEngine::do_rmdir(std::uint32_t id, Reader& in, std::string& out) {
    reply_status(out, id, server_.rmdir(in.str()));
}

void SftpEngine::do_realpath(std::uint32_t id, Reader& in, std::string& out) {
    const std::string canonical = server_.canonicalize(in.str());
    const std::size_t at = begin_packet(out, FXP_NAME, id);
    // The answer is a name list with exactly one entry, which has the path as both its short and
    // its long name.
    put_u32(out, 1);
    put_string(out, canonical);
    put_string(out, canonical);
    put_u32(out, 0);  // no attributes
    end_packet(out, at);
}

void SftpEngine::do_rename(std::uint32_t id, Reader& in, std::string& out) {
    // Two separate statements fix the order of reading; as arguments of one call the two paths
    // could be read in either order and change places.
    const std::string_view from = in.str();
    const std::string_view to = in.str();
    reply_status(out, id, server_.rename(from, to));
}

void SftpEngine::do_unsupported(std::uint32_t id, Reader&, std::string& out) {
    reply_status(out, id, SftpStatus::op_unsupported);
}

// Builds the line in the style of "ls -l" that goes with each name. The link count is a fixed 1,
// and the padded columns grow for longer values rather than cutting them.
std::string long_name(const NameEntry& entry) {
    const platform::FileAttributes& a = entry.attributes;
    const std::uint32_t mode = a.permissions;
    char kind = '-';
    switch (mode & 0170000) {
        case 0040000: kind = 'd'; break;
        case 0120000: kind = 'l'; break;
        case 0020000: kind = 'c'; break;
        case 0060000: kind = 'b'; break;
        case 0010000: kind = 'p'; break;
        case 0140000: kind = 's'; break;
        default: break;
    }
    std::string perms(1, kind);
    const char* letters = "rwxrwxrwx";
    // Walks the nine permission bits from the owner's read bit down to the others' execute bit:
    // 0644 gives "rw-r--r--".
    for (int i = 0; i < 9; ++i) perms += (mode & (0400u >> i)) ? letters[i] : '-';

    const std::time_t mtime = static_cast<std::time_t>(a.mtime);
    const std::time_t now = std::time(nullptr);
    // Recent files show the time of day, older ones the year, as "ls -l" does.
    const bool recent = now - mtime < 180 * 24 * 3600 && mtime <= now + 3600;
    // Both forms are 12 characters wide, the second through its double space, so the names stay
    // aligned. Times are in UTC, and one more than an hour ahead of the clock is shown with its
    // year.
    const std::string date =
        recent ? fmt::format("{:%b %d %H:%M}", fmt::gmtime(mtime)) : fmt::format("{:%b %d  %Y}", fmt::gmtime(mtime));
    return fmt::format("{} 1 {:<8} {:<8} {:>8} {} {}", perms, a.uid, a.gid, a.size, date, entry.filename);
}

}  // namespace orvalis::sftp
