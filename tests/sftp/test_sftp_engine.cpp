// The SFTP packet engine on its own: framing, bounds and the replies that
// real clients never provoke (hand-made packets into a temporary folder).

#include "../support/test_env.h"
#include "config/settings_manager.h"
#include "sftp/orvalis_sftp_server.h"
#include "sftp/orvalis_ssh_server.h"
#include "sftp/sftp_engine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;
using namespace orvalis;
using namespace orvalis::sftp;

namespace {

std::string u32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)) + u32(static_cast<std::uint32_t>(v)); }
std::string str(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())) + s; }
std::string packet(std::uint8_t type, const std::string& body) {
    return u32(static_cast<std::uint32_t>(body.size() + 1)) + static_cast<char>(type) + body;
}
std::uint32_t read_u32(const std::string& s, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

constexpr std::uint8_t INIT = 1, OPEN = 3, CLOSE = 4, READ = 5, WRITE = 6, FSTAT = 8, STAT = 17, STATUS = 101, HANDLE = 102,
                       DATA = 103, ATTRS = 105;

class SftpEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testenv::make_temp_dir("orvalis-sftp-engine-");
        testenv::use_home(root_);
        recv_ = root_ / "recv";
        fs::create_directories(recv_);
        settings_ = std::make_unique<SettingsManager>("settings.json", root_);
        ssh_ = std::make_unique<OrvalisSSHServer>("u", "p", recv_, *settings_);
        sftp_ = std::make_unique<OrvalisSFTPServer>(*ssh_);
        engine_ = std::make_unique<SftpEngine>(*sftp_);
    }
    void TearDown() override {
        engine_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Feeds the bytes and returns every reply produced.
    std::string feed(const std::string& bytes, std::size_t* consumed = nullptr) {
        std::string out;
        std::size_t used = engine_->process(bytes.data(), bytes.size(), out, 1 << 20);
        if (consumed) *consumed = used;
        return out;
    }
    void init() {
        std::string reply = feed(packet(INIT, u32(3)));
        ASSERT_EQ(reply, u32(5) + static_cast<char>(2) + u32(3));
    }
    std::uint32_t status_of(const std::string& reply) {
        EXPECT_GE(reply.size(), 13u);
        EXPECT_EQ(static_cast<std::uint8_t>(reply[4]), STATUS);
        return read_u32(reply, 9);
    }

    // Opens `name` for a new upload (write, create, truncate); returns the handle.
    std::string open_for_upload(const std::string& name, std::uint32_t id) {
        std::string reply = feed(packet(OPEN, u32(id) + str(name) + u32(0x02 | 0x08 | 0x10) + u32(0)));
        EXPECT_EQ(static_cast<std::uint8_t>(reply[4]), HANDLE);
        return reply.substr(13, read_u32(reply, 9));
    }
    static std::string write_packet(std::uint32_t id, const std::string& handle, std::uint64_t offset,
                                    const std::string& data) {
        return packet(WRITE, u32(id) + str(handle) + u64(offset) + str(data));
    }
    // The (type, id, status) of every reply in `out`, in order; status is
    // only filled in for STATUS replies.
    static std::vector<std::tuple<std::uint8_t, std::uint32_t, std::uint32_t>> replies(const std::string& out) {
        std::vector<std::tuple<std::uint8_t, std::uint32_t, std::uint32_t>> r;
        for (std::size_t at = 0; at + 9 <= out.size(); at += 4 + read_u32(out, at)) {
            const auto type = static_cast<std::uint8_t>(out[at + 4]);
            r.emplace_back(type, read_u32(out, at + 5), type == STATUS ? read_u32(out, at + 9) : 0);
        }
        return r;
    }
    std::string contents(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

    fs::path root_, recv_;
    std::unique_ptr<SettingsManager> settings_;
    std::unique_ptr<OrvalisSSHServer> ssh_;
    std::unique_ptr<OrvalisSFTPServer> sftp_;
    std::unique_ptr<SftpEngine> engine_;
};

TEST_F(SftpEngineTest, VersionReplyIsPlainVersion3WithoutExtensions) {
    // Also when the client offers a newer version and extensions of its own.
    std::string reply = feed(packet(INIT, u32(6) + str("posix-rename@openssh.com") + str("1")));
    EXPECT_EQ(reply, u32(5) + static_cast<char>(2) + u32(3));
    EXPECT_FALSE(engine_->failed());
}

TEST_F(SftpEngineTest, RequestBeforeInitEndsTheSession) {
    feed(packet(STAT, u32(1) + str("/")));
    EXPECT_TRUE(engine_->failed());
}

TEST_F(SftpEngineTest, OversizedOrEmptyPacketLengthEndsTheSession) {
    for (std::uint32_t length : {0u, SftpEngine::kMaxPacketLength + 1, 0xffffffffu}) {
        engine_ = std::make_unique<SftpEngine>(*sftp_);
        init();
        std::size_t used = 0;
        feed(u32(length) + std::string(16, '\0'), &used);
        EXPECT_TRUE(engine_->failed()) << length;
        EXPECT_EQ(used, 0u) << length;
    }
}

TEST_F(SftpEngineTest, PartialPacketsWaitForTheRest) {
    init();
    const std::string whole = packet(STAT, u32(7) + str("/"));
    std::size_t used = 0;
    EXPECT_EQ(feed(whole.substr(0, whole.size() - 1), &used), "");
    EXPECT_EQ(used, 0u);
    std::string reply = feed(whole, &used);
    EXPECT_EQ(used, whole.size());
    EXPECT_EQ(static_cast<std::uint8_t>(reply[4]), ATTRS);
    EXPECT_EQ(read_u32(reply, 5), 7u);
}

TEST_F(SftpEngineTest, TruncatedFieldsAnswerBadMessageAndTheSessionGoesOn) {
    init();
    const std::string cases[] = {
        packet(STAT, u32(1) + u32(100) + "short"),                  // string longer than the packet
        packet(OPEN, u32(2) + str("/x")),                           // flags and attributes missing
        packet(WRITE, u32(3) + str("abcd") + u32(0)),               // offset cut short
        packet(OPEN, u32(4) + str("/x") + u32(2) + u32(0x00000001)), // size flagged, not present
    };
    for (const auto& c : cases) {
        std::string reply = feed(c);
        EXPECT_EQ(status_of(reply), 5u);  // BAD_MESSAGE
    }
    EXPECT_FALSE(engine_->failed());
    EXPECT_FALSE(fs::exists(recv_ / "x"));
}

TEST_F(SftpEngineTest, UnknownTypesAndUnknownHandlesAreAnswered) {
    init();
    EXPECT_EQ(status_of(feed(packet(99, u32(1)))), 8u);                              // OP_UNSUPPORTED
    EXPECT_EQ(status_of(feed(packet(200, u32(2) + str("statvfs@openssh.com")))), 8u);  // extended
    EXPECT_EQ(status_of(feed(packet(CLOSE, u32(3) + str("nope")))), 4u);              // FAILURE
    EXPECT_EQ(status_of(feed(packet(READ, u32(4) + str(std::string("\0\0\0\x09", 4)) + u64(0) + u32(10)))), 4u);
}

TEST_F(SftpEngineTest, ReadLengthIsBoundedAndEndOfFileIsReported) {
    init();
    {
        std::ofstream f(recv_ / "big.bin", std::ios::binary);
        f << std::string(SftpEngine::kMaxReadLength + 5000, 'z');
    }
    std::string reply = feed(packet(OPEN, u32(1) + str("big.bin") + u32(1) + u32(0)));
    ASSERT_EQ(static_cast<std::uint8_t>(reply[4]), HANDLE);
    const std::string handle = reply.substr(13, read_u32(reply, 9));
    reply = feed(packet(READ, u32(2) + str(handle) + u64(0) + u32(0xffffffffu)));
    ASSERT_EQ(static_cast<std::uint8_t>(reply[4]), DATA);
    EXPECT_EQ(read_u32(reply, 9), SftpEngine::kMaxReadLength);
    EXPECT_EQ(read_u32(reply, 0), reply.size() - 4);
    reply = feed(packet(READ, u32(3) + str(handle) + u64(SftpEngine::kMaxReadLength + 5000) + u32(10)));
    EXPECT_EQ(status_of(reply), 1u);  // EOF
    EXPECT_EQ(status_of(feed(packet(CLOSE, u32(4) + str(handle)))), 0u);
    EXPECT_EQ(status_of(feed(packet(CLOSE, u32(5) + str(handle)))), 4u);  // already closed
}

TEST_F(SftpEngineTest, SeveralPacketsInOneBufferAreAnsweredInOrder) {
    init();
    std::string bytes;
    for (std::uint32_t id = 10; id < 15; ++id) bytes += packet(STAT, u32(id) + str("/"));
    std::size_t used = 0;
    std::string out = feed(bytes, &used);
    EXPECT_EQ(used, bytes.size());
    std::size_t at = 0;
    for (std::uint32_t id = 10; id < 15; ++id) {
        ASSERT_LT(at + 9, out.size());
        EXPECT_EQ(read_u32(out, at + 5), id);
        at += 4 + read_u32(out, at);
    }
    EXPECT_EQ(at, out.size());
}

// WRITE requests that arrive together are stored together where they
// continue one another; every request still gets its own reply, in order,
// and the file holds exactly the bytes sent, wherever they went.
TEST_F(SftpEngineTest, WritesArrivingTogetherAreStoredByteExactAndAnsweredInOrder) {
    init();
    const std::string a = open_for_upload("a.bin", 1);
    const std::string b = open_for_upload("b.bin", 2);
    std::string pattern;
    for (int i = 0; i < 300000; ++i) pattern += static_cast<char>(i * 7 + i / 251);
    auto part = [&](std::size_t from, std::size_t n) { return pattern.substr(from, n); };

    struct Request {
        std::string handle;
        std::uint64_t offset;
        std::size_t length;
    };
    // Contiguous runs, a gap, a step back, a second file in between, an
    // empty write, and more data than one joined write takes.
    const std::vector<Request> requests = {
        {a, 0, 32768},     {a, 32768, 32768}, {a, 65536, 1000},   {b, 0, 5000},      {a, 66536, 0},
        {a, 66536, 4000},  {a, 80000, 100},   {a, 70536, 9464},   {b, 5000, 195000}, {b, 200000, 100000},
        {a, 80100, 219900},
    };
    std::string bytes;
    std::uint32_t id = 10;
    for (const auto& r : requests) bytes += write_packet(id++, r.handle, r.offset, part(r.offset, r.length));
    bytes += packet(FSTAT, u32(id++) + str(a));
    std::size_t used = 0;
    std::string out = feed(bytes, &used);
    EXPECT_EQ(used, bytes.size());
    const auto got = replies(out);
    ASSERT_EQ(got.size(), requests.size() + 1);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(got[i], std::make_tuple(STATUS, static_cast<std::uint32_t>(10 + i), 0u)) << i;
    }
    // The FSTAT sees every write before it: the size (at byte 13 of the
    // 41-byte ATTRS reply) is the whole file's.
    EXPECT_EQ(std::get<0>(got.back()), ATTRS);
    const std::size_t attrs = out.size() - 41;
    EXPECT_EQ((std::uint64_t{read_u32(out, attrs + 13)} << 32) | read_u32(out, attrs + 17), pattern.size());
    EXPECT_EQ(status_of(feed(packet(CLOSE, u32(40) + str(a)) + packet(CLOSE, u32(41) + str(b)))), 0u);
    EXPECT_EQ(contents(recv_ / "a.bin"), pattern);
    EXPECT_EQ(contents(recv_ / "b.bin"), pattern);
}

// A joined write that the file stops taken part-way answers OK for the
// requests stored wholly and a failure for the rest; what was answered OK
// is in the file.
TEST_F(SftpEngineTest, JoinedWriteStoppedPartWayFailsOnlyTheRequestsNotStored) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: a file size limit (RLIMIT_FSIZE) stands in for a full disk";
#else
    init();
    const std::string h = open_for_upload("limited.bin", 1);
    const std::string data(40000, 'q');
    std::string bytes;
    for (std::uint32_t i = 0; i < 4; ++i) bytes += write_packet(10 + i, h, i * data.size(), data);

    // The file may not grow beyond 100000 bytes (a full disk, seen from here).
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string out = feed(bytes);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    const auto got = replies(out);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], std::make_tuple(STATUS, 10u, 0u));
    EXPECT_EQ(got[1], std::make_tuple(STATUS, 11u, 0u));
    EXPECT_EQ(got[2], std::make_tuple(STATUS, 12u, 4u));
    EXPECT_EQ(got[3], std::make_tuple(STATUS, 13u, 4u));
    // The upload is not what the client sent: its CLOSE fails, it never takes
    // the name, and what the file took stays beside it.
    EXPECT_EQ(status_of(feed(packet(CLOSE, u32(20) + str(h)))), 4u);
    EXPECT_FALSE(fs::exists(recv_ / "limited.bin"));
    EXPECT_EQ(contents(recv_ / "limited.bin.part").substr(0, 80000), data + data);
#endif
}

}  // namespace
