// Bounded random driver for the SFTP packet engine (SftpEngine::process): a
// case is one session of generated packets, well-formed or broken (lying
// lengths, cut fields, unknown types, odd paths, stale handles), fed in
// random pieces with random output limits, against a receive folder that
// holds a file, a folder and a link leading out of it. Checked after every
// call and at the end of the case:
//   - process() consumes whole packets only, never more than it was given,
//     and stops only for a partial packet, a full output or a failure;
//   - the session fails exactly at the first packet the protocol forbids
//     (length 0 or over the limit, a request before INIT, no request id);
//   - every request gets exactly one reply, in order, with its id, of a type
//     that fits the request, and every reply parses to its end;
//   - a request whose fields are cut short is answered "bad message";
//   - nothing outside the receive folder changes;
//   - log records stay single printable lines.

#include "config/settings_manager.h"
#include "fuzz_log_watch.h"
#include "fuzz_support.h"
#include "sftp/orvalis_sftp_server.h"
#include "sftp/orvalis_ssh_server.h"
#include "sftp/sftp_console_log.h"
#include "sftp/sftp_engine.h"

#include <array>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using orvalis::sftp::SftpEngine;

namespace {

enum : std::uint8_t {
    INIT = 1, VERSION = 2, OPEN = 3, CLOSE = 4, READ = 5, WRITE = 6, LSTAT = 7, FSTAT = 8, SETSTAT = 9,
    FSETSTAT = 10, OPENDIR = 11, READDIR = 12, REMOVE = 13, MKDIR = 14, RMDIR = 15, REALPATH = 16, STAT = 17,
    RENAME = 18, READLINK = 19, SYMLINK = 20, STATUS = 101, HANDLE = 102, DATA = 103, NAME = 104, ATTRS = 105,
    EXTENDED = 200,
};
constexpr std::uint32_t kBadMessage = 5, kOpUnsupported = 8;

void put_u32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>(v >> shift);
}
void put_u64(std::string& s, std::uint64_t v) {
    put_u32(s, static_cast<std::uint32_t>(v >> 32));
    put_u32(s, static_cast<std::uint32_t>(v));
}
void put_str(std::string& s, std::string_view v) {
    put_u32(s, static_cast<std::uint32_t>(v.size()));
    s.append(v);
}

// Reads a reply; every read past the end marks it broken.
struct Parse {
    std::string_view s;
    std::size_t at = 0;
    bool broken = false;
    std::uint32_t u32() {
        if (s.size() - at < 4) {
            broken = true;
            at = s.size();
            return 0;
        }
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at++]);
        return v;
    }
    std::string_view str() {
        const std::uint32_t n = u32();
        if (s.size() - at < n) {
            broken = true;
            at = s.size();
            return {};
        }
        const auto v = s.substr(at, n);
        at += n;
        return v;
    }
    void attrs() {
        const std::uint32_t flags = u32();
        if (flags & 1) u32(), u32();
        if (flags & 2) u32(), u32();
        if (flags & 4) u32();
        if (flags & 8) u32(), u32();
        if (flags & 0x80000000u) {
            for (std::uint32_t n = u32(); n > 0 && !broken; --n) str(), str();
        }
    }
    bool done() const { return !broken && at == s.size(); }
};

const std::vector<std::string>& path_words() {
    static const std::vector<std::string> words = {
        "/", ".", "..", "", "/..", "../outside/secret.txt", "/../outside/new.txt", "link_out", "link_out/new.txt",
        "link_out/secret.txt", "link_out/../../escape.txt", "file.txt", "/file.txt", "sub", "sub/", "sub/new.bin",
        "new.bin", "a/b/c", "//sub//x", "/./sub/../file.txt", "sub/../../file.txt", "..\\..\\win.txt", "C:\\x.txt",
        "~/x", std::string(300, 'n'), std::string("nul\0name", 8), "\xED\x8C\x8C\xEC\x9D\xBC.pdf",
        "\xC6\xC4\xC0\xCF.pdf", "\xff\xfe", "dir with space/f", "-rf", "*", "sub/*", "\n", "a\rb",
    };
    return words;
}

struct Request {
    std::string bytes;        // the whole packet
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::uint32_t read_length = 0;
    bool cut = false;         // a field cut short on purpose
    bool fatal = false;       // the protocol ends the session here
    bool fatal_consumed = false;  // ... after taking the packet (no request id)
};

class SessionDriver {
public:
    SessionDriver(fuzz::Run& run, fuzz::Rng& rng, const fs::path& root) : run_(run), rng_(rng), root_(root) {}

    void run_session(orvalis::sftp::OrvalisSFTPServer& server) {
        SftpEngine engine(server);
        const std::size_t count = 1 + rng_.below(40);
        for (std::size_t i = 0; i < count && !ended_; ++i) {
            queue(next_request());
            // Sometimes several packets go in before the engine sees any.
            if (rng_.chance(60)) feed(engine, false);
        }
        if (!ended_) feed(engine, true);
        engine.close_all();
    }

private:
    std::string path() {
        // The one file that is there from the start, often, so that reads
        // and writes reach real data.
        std::string p = rng_.chance(25) ? "file.txt" : rng_.pick(path_words());
        if (rng_.chance(20)) p += "/" + rng_.pick(path_words());
        if (rng_.chance(5)) p = (root_ / "outside" / "abs.txt").string();
        return p;
    }
    std::string handle() {
        if (!handles_.empty() && rng_.chance(80)) return handles_[rng_.below(handles_.size())];
        std::string h;
        switch (rng_.below(3)) {
            case 0: put_u32(h, static_cast<std::uint32_t>(rng_.below(100))); break;
            case 1: h = rng_.bytes(rng_.below(9)); break;
            default: break;
        }
        return h;
    }
    void attrs(std::string& b) {
        const std::uint32_t flags = rng_.chance(10) ? static_cast<std::uint32_t>(rng_.u64()) : static_cast<std::uint32_t>(rng_.below(16));
        put_u32(b, flags & 0x8000000F);
        if (flags & 1) put_u64(b, rng_.chance(50) ? rng_.below(1 << 20) : rng_.u64());
        if (flags & 2) put_u32(b, static_cast<std::uint32_t>(rng_.u64())), put_u32(b, static_cast<std::uint32_t>(rng_.u64()));
        if (flags & 4) put_u32(b, rng_.chance(50) ? 0100644 : static_cast<std::uint32_t>(rng_.u64()));
        if (flags & 8) put_u32(b, static_cast<std::uint32_t>(rng_.u64())), put_u32(b, static_cast<std::uint32_t>(rng_.u64()));
        if (flags & 0x80000000u) {
            const std::uint32_t n = static_cast<std::uint32_t>(rng_.below(3));
            put_u32(b, n);
            for (std::uint32_t i = 0; i < n; ++i) put_str(b, "ext@x"), put_str(b, rng_.bytes(rng_.below(8)));
        }
    }

    Request next_request() {
        Request r;
        static constexpr std::array<std::uint8_t, 22> kTypes = {OPEN,    CLOSE,  READ,    WRITE,   LSTAT,    FSTAT,
                                                                SETSTAT, FSETSTAT, OPENDIR, READDIR, REMOVE,  MKDIR,
                                                                RMDIR,   REALPATH, STAT,    RENAME,  READLINK, SYMLINK,
                                                                EXTENDED, OPEN,   WRITE,   INIT};
        if (!init_sent_ && rng_.chance(95)) {
            r.type = INIT;
        } else {
            r.type = rng_.chance(3) ? rng_.byte() : rng_.pick(kTypes);
        }
        std::string body;
        r.id = rng_.chance(90) ? next_id_++ : static_cast<std::uint32_t>(rng_.u64());
        if (r.type == INIT) {
            // After the first INIT this field reads as the request id.
            r.id = rng_.chance(80) ? 3 : static_cast<std::uint32_t>(rng_.below(10));
            put_u32(body, r.id);
            if (rng_.chance(20)) put_str(body, "posix-rename@openssh.com"), put_str(body, "1");
        } else {
            put_u32(body, r.id);
            switch (r.type) {
                case OPEN:
                    put_str(body, path());
                    put_u32(body, rng_.chance(80) ? static_cast<std::uint32_t>(rng_.below(64)) : static_cast<std::uint32_t>(rng_.u64()));
                    attrs(body);
                    break;
                case CLOSE: case FSTAT: case READDIR: put_str(body, handle()); break;
                case READ:
                    put_str(body, handle());
                    put_u64(body, rng_.chance(70) ? rng_.below(4096) : rng_.u64());
                    r.read_length = rng_.chance(70) ? static_cast<std::uint32_t>(rng_.below(70000)) : static_cast<std::uint32_t>(rng_.u64());
                    put_u32(body, r.read_length);
                    break;
                case WRITE:
                    put_str(body, handle());
                    put_u64(body, rng_.chance(80) ? rng_.below(8192) : rng_.u64());
                    put_str(body, rng_.bytes(rng_.chance(90) ? rng_.below(2000) : rng_.below(60000)));
                    break;
                case SETSTAT: case MKDIR: put_str(body, path()); attrs(body); break;
                case FSETSTAT: put_str(body, handle()); attrs(body); break;
                case RENAME: case SYMLINK: put_str(body, path()); put_str(body, path()); break;
                default: put_str(body, path()); break;
            }
        }
        // A packet whose fields are cut short; the length field still fits it.
        if (r.type != INIT && body.size() > 4 && rng_.chance(8)) {
            body.resize(4 + rng_.below(body.size() - 4));
            r.cut = true;
        }
        if (rng_.chance(3)) body.resize(rng_.below(4));  // not even a request id
        r.bytes.clear();
        std::uint32_t length = static_cast<std::uint32_t>(body.size() + 1);
        if (rng_.chance(2)) {
            length = rng_.chance(50) ? 0 : SftpEngine::kMaxPacketLength + 1 + static_cast<std::uint32_t>(rng_.below(1000));
        }
        put_u32(r.bytes, length);
        r.bytes += static_cast<char>(r.type);
        r.bytes += body;
        const bool before_init = !init_sent_;
        if (length == 0 || length > SftpEngine::kMaxPacketLength) {
            r.fatal = true;
        } else if (before_init && r.type != INIT) {
            r.fatal = true;
        } else if (!before_init && body.size() < 4) {
            r.fatal = r.fatal_consumed = true;
        }
        if (r.cut && body.size() < 4) r.cut = false;
        if (!r.fatal && before_init) init_sent_ = true;
        if (r.fatal) ended_ = true;  // nothing after it would be read
        return r;
    }

    void queue(Request r) {
        pending_ += r.bytes;
        unanswered_.push_back(std::move(r));
    }

    // Hands the pending bytes to the engine in pieces; with `all`, until
    // everything is consumed.
    void feed(SftpEngine& engine, bool all) {
        for (int rounds = 0; rounds < 100000 && !pending_.empty() && !engine_failed_; ++rounds) {
            const std::size_t offer = all || rng_.chance(50) ? pending_.size() : rng_.below(pending_.size() + 1);
            const std::size_t out_limit = rng_.chance(30) ? rng_.below(200) : std::size_t{1} << 22;
            const std::size_t whole = whole_packets_in(offer);
            const Request* next = whole_next_;
            std::string out;
            const std::size_t used = engine.process(pending_.data(), offer, out, out_limit);
            if (used > offer) {
                return stop("process consumed more than it was given",
                            std::to_string(used) + " of " + std::to_string(offer));
            }
            const std::size_t answered = check_consumed(used);
            if (engine_failed_) return;
            check_replies(out, answered);
            pending_.erase(0, used);
            if (engine.failed()) {
                engine_failed_ = ended_ = true;
                if (!fatal_consumed_ && (unanswered_.empty() || !unanswered_.front().fatal)) {
                    run_.fail("session failed without a forbidden packet", engine.failure_reason());
                }
                return;
            }
            // Unless the output is full, every whole packet offered is
            // handled, and a forbidden one in reach ends the session.
            if (out.size() <= out_limit) {
                if (used != whole) {
                    return stop("process stopped before a whole packet",
                                "used " + std::to_string(used) + " of " + std::to_string(whole));
                }
                if (next && next->fatal && offer - whole >= fatal_reach(*next)) {
                    return stop("forbidden packet did not end the session", fuzz::show(next->bytes, 40));
                }
                if (!all) return;
            }
        }
    }

    void stop(std::string_view what, const std::string& detail) {
        run_.fail(what, detail);
        ended_ = engine_failed_ = true;
    }

    // Bytes of a forbidden packet the engine must see to refuse it: the
    // length field alone when that is out of bounds, else the whole packet.
    static std::size_t fatal_reach(const Request& r) {
        const auto* u = reinterpret_cast<const unsigned char*>(r.bytes.data());
        const std::uint32_t length = (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (u[2] << 8) | u[3];
        return length == 0 || length > SftpEngine::kMaxPacketLength ? 4 : r.bytes.size();
    }

    // The bytes of the allowed whole packets at the front of pending_ that
    // fit in `offer`; whole_next_ is the request after them.
    std::size_t whole_packets_in(std::size_t offer) {
        std::size_t total = 0;
        whole_next_ = nullptr;
        for (const auto& r : unanswered_) {
            if (r.fatal || total + r.bytes.size() > offer) {
                whole_next_ = &r;
                break;
            }
            total += r.bytes.size();
        }
        return total;
    }

    // Checks that `used` ends at a packet boundary; returns how many requests
    // were consumed (each must be answered in this call's output).
    std::size_t check_consumed(std::size_t used) {
        std::size_t total = 0, n = 0;
        for (const auto& r : unanswered_) {
            if (total == used) break;
            total += r.bytes.size();
            ++n;
        }
        if (total != used) stop("process ended inside a packet", "used " + std::to_string(used));
        return n;
    }

    void check_replies(const std::string& out, std::size_t answered) {
        Parse p{out};
        for (std::size_t k = 0; k < answered; ++k) {
            Request r = std::move(unanswered_.front());
            unanswered_.pop_front();
            if (r.fatal) {
                // Taken but not answered: the session ends with it.
                if (!r.fatal_consumed) run_.fail("forbidden packet consumed", fuzz::show(r.bytes, 40));
                fatal_consumed_ = true;
                continue;
            }
            const std::uint32_t length = p.u32();
            if (p.broken || length < 5 || length > out.size() - p.at) {
                return stop("reply missing or its length lies", "for request type " + std::to_string(r.type));
            }
            Parse body{std::string_view(out).substr(p.at, length)};
            p.at += length;
            const auto type = static_cast<std::uint8_t>(body.s[0]);
            body.at = 1;
            check_reply(r, type, body);
        }
        if (p.at != out.size()) run_.fail("reply without a request", std::to_string(out.size() - p.at) + " bytes");
    }

    // Replies seen per "request type/reply type[/status]", to show what the
    // cases reached.
    static std::map<std::string, long>& tally() {
        static std::map<std::string, long> t;
        return t;
    }

    void check_reply(const Request& r, std::uint8_t type, Parse& body) {
        const std::string context = "request type " + std::to_string(r.type) + " id " + std::to_string(r.id) +
                                    ", reply type " + std::to_string(type) + ": " + fuzz::show(r.bytes, 80);
        if (r.type == INIT && !version_seen_) {
            version_seen_ = true;
            if (type != VERSION || body.u32() != 3 || !body.done()) run_.fail("INIT not answered by version 3", context);
            return;
        }
        const std::uint32_t id = body.u32();
        if (id != r.id) run_.fail("reply id is not the request's", context);
        std::uint32_t status = 0;
        switch (type) {
            case STATUS:
                status = body.u32();
                body.str();
                body.str();
                if (status > 8) run_.fail("status code out of range", context);
                break;
            case HANDLE: {
                const std::string h(body.str());
                if (h.size() != 4) run_.fail("handle of odd length", context);
                handles_.push_back(h);
                break;
            }
            case DATA: {
                const auto data = body.str();
                if (data.empty() || data.size() > r.read_length || data.size() > SftpEngine::kMaxReadLength)
                    run_.fail("DATA longer than asked for or empty", context);
                break;
            }
            case NAME: {
                const std::uint32_t n = body.u32();
                if (n == 0 || n > SftpEngine::kNamesPerReply) run_.fail("NAME with an odd count", context);
                for (std::uint32_t i = 0; i < n && !body.broken; ++i) body.str(), body.str(), body.attrs();
                break;
            }
            case ATTRS: body.attrs(); break;
            default: run_.fail("unknown reply type", context); return;
        }
        if (!body.done()) run_.fail("reply does not parse to its end", context);
        const bool known_type = r.type <= SYMLINK || r.type == EXTENDED;
        ++tally()[(known_type ? std::to_string(r.type) : std::string("other")) + "/" + std::to_string(type) + (type == STATUS ? "/" + std::to_string(status) : "")];
        const bool handled = r.type >= OPEN && r.type <= RENAME && r.type != FSETSTAT;
        if (!handled) {
            if (!(type == STATUS && status == kOpUnsupported)) run_.fail("unsupported request not answered so", context);
            return;
        }
        if (r.cut) {
            if (!(type == STATUS && status == kBadMessage)) run_.fail("cut request not answered bad message", context);
            return;
        }
        // The reply types each request may get besides STATUS.
        std::uint8_t other = 0;
        switch (r.type) {
            case OPEN: case OPENDIR: other = HANDLE; break;
            case READ: other = DATA; break;
            case LSTAT: case FSTAT: case STAT: other = ATTRS; break;
            case READDIR: case REALPATH: other = NAME; break;
            default: break;
        }
        if (type != STATUS && type != other) run_.fail("reply type does not fit the request", context);
    }

public:
    static std::string tally_text() {
        std::string text;
        for (const auto& [key, n] : tally()) text += " " + key + ":" + std::to_string(n);
        return text;
    }

private:
    fuzz::Run& run_;
    fuzz::Rng& rng_;
    const fs::path root_;
    std::string pending_;
    std::deque<Request> unanswered_;
    std::vector<std::string> handles_;
    std::uint32_t next_id_ = 1;
    bool init_sent_ = false;
    bool version_seen_ = false;
    bool ended_ = false;
    bool engine_failed_ = false;
    const Request* whole_next_ = nullptr;
    bool fatal_consumed_ = false;
};


}  // namespace

int main(int argc, char** argv) {
    fuzz::Run run(argc, argv, "fuzz_sftp_packets", 4, {fuzz::LogWatch::kLenient});
    const fuzz::TempRoot temp("orvalis-fuzz-sftp");
    const fs::path& base = temp.path();
    fuzz::LogWatch logs({orvalis::sftp::kSftpLoggerName}, {"fuzz-Secret-pw"});
    orvalis::SettingsManager settings("settings.json", base);

    while (run.next()) {
        const fs::path root = base / ("case" + std::to_string(run.case_number()));
        const fs::path recv = root / "recv";
        fs::create_directories(recv / "sub");
        fs::create_directories(root / "outside");
        std::ofstream(recv / "file.txt") << std::string(5000, 'f');
        std::ofstream(root / "outside" / "secret.txt") << "secret";
        fs::create_directory_symlink("../outside", recv / "link_out");
        const auto before = fuzz::snapshot_outside(root, recv);
        {
            orvalis::sftp::OrvalisSSHServer ssh("u", "fuzz-Secret-pw", recv, settings);
            orvalis::sftp::OrvalisSFTPServer server(ssh);
            SessionDriver driver(run, run.rng(), root);
            driver.run_session(server);
        }
        const auto after = fuzz::snapshot_outside(root, recv);
        if (const std::string changed = fuzz::snapshot_changes(before, after); !changed.empty()) {
            run.fail("something changed outside the receive folder", changed);
        }
        logs.report(run);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::printf("replies (request/reply[/status]):%s\n", SessionDriver::tally_text().c_str());
    return run.finish();
}
