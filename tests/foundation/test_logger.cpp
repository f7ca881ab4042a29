#include "console_capture.h"

#include <regex>
#include <thread>

namespace {

using orvalis::test::capture;
using orvalis::test::lines_of;

// get_logger before any set-up sets the output up once; a later LoggerSetup
// adds nothing, so each record is still written exactly once.
TEST(Logger, SetUpOnceAndEveryRecordWrittenOnce) {
    testing::internal::CaptureStdout();
    std::string out = [] {
        auto log = orvalis::get_logger("first");
        orvalis::LoggerSetup again;
        orvalis::LoggerSetup and_again;
        log->info("only once");
        return orvalis::testenv::lf_only(testing::internal::GetCapturedStdout());
    }();
    auto lines = lines_of(out);
    // Counts matching lines rather than all lines, since the capture may also hold set-up lines
    // when this test is the first in the process.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("only once") != std::string::npos; }),
              1);
    EXPECT_EQ(orvalis::get_logger("first"), orvalis::get_logger("first"));
}

TEST(Logger, LineFormatAndLevelNames) {
    std::string out = capture([] {
        auto log = orvalis::get_logger("main");
        // Expected to be dropped: five records are logged, but only four lines are required below.
        log->debug("hidden debug");
        log->info("Application initialization completed");
        log->warn("경고 메시지 🟦");
        log->error("broken {}", 42);
        log->critical("fatal");
    });
    auto lines = lines_of(out);
    // Has to be an ASSERT, because the indexing below would read past the end of a shorter vector.
    ASSERT_EQ(lines.size(), 4u) << out;
    const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - )");
    for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l, stamp)) << l;
    // The date and time take 19 characters, 10 for the date, a space and 8 for the time, so the
    // comparison starts at the first " - " and does not depend on the clock.
    EXPECT_EQ(lines[0].substr(19), " - INFO - main - Application initialization completed");
    EXPECT_EQ(lines[1].substr(19), " - WARNING - main - 경고 메시지 🟦");
    EXPECT_EQ(lines[2].substr(19), " - ERROR - main - broken 42");
    EXPECT_EQ(lines[3].substr(19), " - CRITICAL - main - fatal");
}

TEST(Logger, LibraryLoggersFilteredByTheirOwnLevels) {
    // The same level is treated differently by logger: info is dropped for the SSH library but
    // kept for the FTP engine, which shows that each has its own threshold.
    std::string out = capture([] {
        orvalis::get_logger(orvalis::kSshLibraryLogger)->info("ssh info");
        orvalis::get_logger(orvalis::kSshLibraryLogger)->warn("ssh warning");
        orvalis::get_logger(orvalis::kFtpEngineLogger)->info("ftp info");
    });
    EXPECT_EQ(out.find("ssh info"), std::string::npos);
    EXPECT_NE(out.find(" - WARNING - libssh - ssh warning"), std::string::npos);
    EXPECT_NE(out.find(" - INFO - ftp_engine - ftp info"), std::string::npos);
}

TEST(Logger, ThreadsNeverInterleaveWithinALine) {
    const std::string payload(300, 'x');
    std::string out = capture([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                auto log = orvalis::get_logger("t" + std::to_string(t));
                for (int i = 0; i < 200; ++i) log->info("{}", payload);
                orvalis::console_print("raw " + payload);
            });
        // All threads must finish before capture collects the output, or late lines would be
        // missing from the count.
        for (auto& th : threads) th.join();
    });
    auto lines = lines_of(out);
    // Each of the 8 threads writes 200 records and one raw console line, 1608 lines in all.
    EXPECT_EQ(lines.size(), 8u * 201u);
    // The match covers the whole line and demands exactly 300 x characters, so both a record cut
    // in two and two records run together are detected. A single digit after t is enough for t0 to
    // t7.
    const std::regex whole(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - INFO - t\d - |raw )x{300}$)");
    for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

TEST(Logger, MaskCountsCharactersNotBytes) {
    EXPECT_EQ(orvalis::mask_secret(""), "");
    EXPECT_EQ(orvalis::mask_secret("abc"), "***");
    // Four Korean syllables and a digit are 5 characters but 13 bytes in UTF-8, so a mask counting
    // bytes would give 13 stars.
    EXPECT_EQ(orvalis::mask_secret("비밀번호1"), "*****");
}

TEST(Logger, ClientTextIsEscapedForTheLog) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Readable UTF-8 and single backslashes pass unchanged; control characters and malformed
    // sequences are escaped byte by byte. The NUL case passes its length of 5 because a plain
    // literal would end at the NUL. The C1 literal is split in two because "31" would otherwise be
    // read as more hex digits of \x9B.
    const Case cases[] = {
        {"scan_0001.pdf", "scan_0001.pdf"},
        {"스캔 문서.pdf", "스캔 문서.pdf"},
        {"C:\\scan\\a.pdf", "C:\\scan\\a.pdf"},
        {"a\x1b[31mred", "a\\x1B[31mred"},
        {"bell\a", "bell\\x07"},
        {"fake\r2026-12-21 00:00:00 - INFO - x", "fake\\r2026-12-21 00:00:00 - INFO - x"},
        {"line\nbreak\ttab", "line\\nbreak\\ttab"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7F"},
        {"\xC2\x9B" "31m", "\\xC2\\x9B31m"},           // C1 CSI
        {"cp949 \xB9\xAE\xBC\xAD", "cp949 \\xB9\\xAE\\xBC\\xAD"},  // not UTF-8
        {"\xC0\xAF", "\\xC0\\xAF"},                     // overlong '/'
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},          // surrogate
        {"cut \xEC\x8A", "cut \\xEC\\x8A"},              // truncated sequence
        {"\xF0\x9F\x93\x84 doc", "\xF0\x9F\x93\x84 doc"},  // emoji stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvalis::log_safe(c.in), c.out) << c.in;
    }
}

}  // namespace
