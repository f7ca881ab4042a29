// The ring of recent log lines: it holds what went to the console, byte for
// byte and in the same order, masked and escaped as it was there; it keeps
// the newest lines only and cuts overlong ones; threads never tear a line.

#include "console_capture.h"
#include "log/log_ring.h"

#include <atomic>
#include <regex>
#include <thread>

namespace {

using orvalis::test::capture;
using orvalis::test::lines_of;

// The newest `count` lines of the process's ring.
std::vector<std::string> newest_ring_lines(std::size_t count) {
    auto all = orvalis::recent_log_lines();
    if (count > all.size()) count = all.size();
    return {all.end() - static_cast<std::ptrdiff_t>(count), all.end()};
}

TEST(LogRing, HoldsTheConsoleOutputByteForByte) {
    const std::string out = capture([] {
        auto log = orvalis::get_logger("ftp_server");
        log->info("🟦 FTP 서버 시작: 포트 {}", 2121);
        log->warn("로그인 실패: 사용자 {} 비밀번호 {}", orvalis::log_safe("scan\x1b[31m"), orvalis::mask_secret("비밀1"));
        log->info("파일 수신: {}", orvalis::log_safe("fake\r\n2026-01-01 00:00:00 - INFO - x\t.pdf"));
        log->debug("never written");
        orvalis::console_print("Font loaded successfully: Noto Sans KR");
        log->error("{}", std::string(3000, 'x'));
    });
    const auto console = lines_of(out);
    ASSERT_EQ(console.size(), 5u) << out;
    const auto ring = newest_ring_lines(console.size());
    EXPECT_EQ(ring, console);

    // Masked and escaped there, masked and escaped here: no secret, and no
    // control byte that could forge a line or drive a terminal.
    EXPECT_NE(ring[1].find("비밀번호 ***"), std::string::npos) << ring[1];
    EXPECT_NE(ring[1].find("scan\\x1B[31m"), std::string::npos) << ring[1];
    EXPECT_NE(ring[2].find("fake\\r\\n2026-01-01 00:00:00 - INFO - x\\t.pdf"), std::string::npos) << ring[2];
    for (const auto& line : ring) {
        for (unsigned char c : line) ASSERT_FALSE(c < 0x20 || c == 0x7F) << line;
    }
}

TEST(LogRing, KeepsTheNewestLinesOnly) {
    const std::size_t total = orvalis::kLogRingLines + 1;
    capture([&] {
        auto log = orvalis::get_logger("ring");
        for (std::size_t i = 0; i < total; ++i) log->info("line {}", i);
    });
    const auto ring = orvalis::recent_log_lines();
    ASSERT_EQ(ring.size(), orvalis::kLogRingLines);
    EXPECT_TRUE(ring.front().ends_with(" - INFO - ring - line 1")) << ring.front();
    EXPECT_TRUE(ring.back().ends_with(" - INFO - ring - line 5000")) << ring.back();
}

// The console gets an overlong line whole; the ring keeps its start and says
// how much it left out.
TEST(LogRing, CutsAnOverlongLineWithAMarker) {
    const std::string out = capture([] { orvalis::get_logger("ring")->info("{}", std::string(20000, 'y')); });
    const auto console = lines_of(out);
    ASSERT_EQ(console.size(), 1u);
    const std::string line = newest_ring_lines(1).at(0);
    const std::string kept = console[0].substr(0, orvalis::kLogRingLineBytes);
    EXPECT_EQ(line, kept + " …[" + std::to_string(console[0].size() - kept.size()) + " bytes cut]");
}

TEST(LogRing, LinesAreBoundedAndCutBetweenCharacters) {
    struct Case {
        const char* name;
        std::string in;
        std::string kept;
    };
    const std::string korean = "스캔";  // two three-byte sequences
    const Case cases[] = {
        {"short line", "abc", "abc"},
        {"line end dropped", "abc\n", "abc"},
        {"console line end dropped", "abc\r\n", "abc"},
        {"exactly at the limit", "0123456789", "0123456789"},
        {"one byte over", "0123456789X", "0123456789 …[1 bytes cut]"},
        {"limit inside a character", "12345678" + korean, "12345678 …[6 bytes cut]"},
        {"limit after a character", "1234" + korean, "1234" + korean},
        {"limit after a character, more follows", "1234" + korean + "!", "1234" + korean + " …[1 bytes cut]"},
    };
    for (const auto& c : cases) {
        orvalis::LogRing ring(3, 10);
        ring.append(c.in);
        EXPECT_EQ(ring.lines(), std::vector<std::string>{c.kept}) << c.name;
    }

    orvalis::LogRing ring(3, 10);
    for (const char* line : {"1", "2", "3", "4", "5"}) ring.append(line);
    EXPECT_EQ(ring.lines(), (std::vector<std::string>{"3", "4", "5"}));
}

// Threads write while another reads: every line read is whole, and in the end
// the ring holds the console's lines in the console's order.
TEST(LogRing, ThreadsNeitherTearLinesNorReorderThem) {
    const std::string payload(200, 'z');
    const std::regex whole(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - INFO - w\d - \d+ |raw \d )z{200}$)");
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    const std::string out = capture([&] {
        std::thread reader([&] {
            while (writing) {
                for (const auto& line : newest_ring_lines(50)) {
                    if (line.ends_with(payload) && !std::regex_match(line, whole)) ++torn;
                }
            }
        });
        std::vector<std::thread> writers;
        for (int t = 0; t < 6; ++t)
            writers.emplace_back([&, t] {
                auto log = orvalis::get_logger("w" + std::to_string(t));
                for (int i = 0; i < 300; ++i) log->info("{} {}", i, payload);
                orvalis::console_print("raw " + std::to_string(t) + " " + payload);
            });
        for (auto& th : writers) th.join();
        writing = false;
        reader.join();
    });
    EXPECT_EQ(torn, 0);
    const auto console = lines_of(out);
    ASSERT_EQ(console.size(), 6u * 301u);
    EXPECT_EQ(newest_ring_lines(console.size()), console);
}

}  // namespace
