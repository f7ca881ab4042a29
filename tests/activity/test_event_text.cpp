// The sentences of the activity window: one table row per kind of event and
// per variant of it, the sizes, times and speeds in them, and client text
// escaped. The texts are what the user reads, so they are spelt out here.

#include "activity/event_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvalis::activity {
namespace {

using namespace std::chrono_literals;

// One server and one peer do for every case, since the peer's address appears in no expected
// sentence.
ServerEvent event_of(EventDetail detail) { return make_event(ServerType::ftp, "192.168.0.50", std::move(detail)); }

struct SentenceCase {
    EventDetail detail;
    std::string sentence;
};

// Used by two tests: one for the sentences, one for the split into problems and harmless events. A
// new kind of event needs a row here. Empty or zero fields have rows of their own because their
// part of the sentence is then left out or worded differently. In the first received file, 1258291
// bytes are 1228.8 KB, which over 3 seconds make 409.6, shown as 410 KB/s.
const SentenceCase kSentences[] = {
    {Connected{}, "연결됨"},
    {LoggedIn{"scan", false}, "로그인 성공 (사용자 이름: scan)"},
    {LoggedIn{}, "로그인 성공"},
    {LoggedIn{"printer", true}, "로그인 성공 (익명 모드)"},
    {LoginRefused{LoginRefusal::wrong_password, "scan", 0s}, "로그인 거부: 비밀번호가 틀립니다 (사용자 이름: scan)"},
    {LoginRefused{LoginRefusal::wrong_password, "", 0s}, "로그인 거부: 비밀번호가 틀립니다"},
    {LoginRefused{LoginRefusal::unknown_user, "scanner", 0s},
     "로그인 거부: 사용자 이름이 틀립니다 (사용자 이름: scanner)"},
    {LoginRefused{LoginRefusal::anonymous_refused, "anonymous", 0s},
     "로그인 거부: 익명 로그인은 받지 않습니다 (프린터에 사용자 이름과 비밀번호를 넣으세요)"},
    {LoginRefused{LoginRefusal::tls_required, "scan", 0s},
     "로그인 거부: 암호화(TLS) 연결이 필요합니다 (프린터에서 FTPS 또는 TLS를 켜세요)"},
    {LoginRefused{LoginRefusal::too_many_failures, "scan", 30s}, "로그인 거부: 실패가 너무 많아 30초 동안 막습니다"},
    {LoginRefused{LoginRefusal::too_many_failures, "scan", 0s}, "로그인 거부: 실패가 너무 많아 잠시 막습니다"},
    {FileReceived{"a.pdf", 1258291, 3000ms}, "파일 받음: a.pdf (1.2 MB, 3초, 410 KB/s)"},
    {FileReceived{"스캔/문서 1.pdf", 2048, 200ms}, "파일 받음: 스캔/문서 1.pdf (2.0 KB, 1초 미만, 10.0 KB/s)"},
    {FileReceived{"empty.txt", 0, 0ms}, "파일 받음: empty.txt (0 B, 1초 미만)"},
    {UploadCut{"a.pdf", 307200, "a.pdf.part"}, "업로드가 끊김: a.pdf (300 KB 받음) — 받은 부분은 a.pdf.part 로 남음"},
    {UploadCut{"a.pdf", 0, ""}, "업로드가 끊김: a.pdf — 받은 부분은 남지 않음"},
    {PathRefused{"/../windows"}, "경로 거부: 받는 폴더 밖입니다 (/../windows)"},
    {TlsFailed{TlsProblem::old_protocol, "TLS 1.0"}, "TLS 연결 실패: 장치가 TLS 1.0만 지원합니다"},
    {TlsFailed{TlsProblem::old_protocol, ""}, "TLS 연결 실패: 장치가 오래된 TLS만 지원합니다"},
    {TlsFailed{TlsProblem::ssl2_hello, ""}, "TLS 연결 실패: 장치가 오래된 SSL 2.0 방식으로 연결합니다"},
    {TlsFailed{TlsProblem::old_ciphers, ""}, "TLS 연결 실패: 장치가 오래된 암호화 방식만 지원합니다"},
    {TlsFailed{TlsProblem::not_tls, ""},
     "TLS 연결 실패: 장치가 암호화 없이 연결했습니다 (프린터에서 FTPS 또는 TLS를 켜세요)"},
    {TlsFailed{TlsProblem::certificate_refused, ""}, "TLS 연결 실패: 장치가 이 PC의 인증서를 받아들이지 않습니다"},
    {TlsFailed{TlsProblem::unknown, ""}, "TLS 연결 실패 (프린터의 TLS 설정을 확인하세요)"},
    {DataConnectionTimeout{30s}, "데이터 연결이 30초 안에 열리지 않음 (방화벽 또는 패시브 포트를 확인하세요)"},
    {DataConnectionTimeout{}, "데이터 연결이 시간 안에 열리지 않음 (방화벽 또는 패시브 포트를 확인하세요)"},
    {TooManyConnections{ConnectionLimit::per_address, 5}, "연결 거부: 이 장치의 연결이 너무 많습니다 (최대 5개)"},
    {TooManyConnections{ConnectionLimit::total, 0}, "연결 거부: 전체 연결이 너무 많습니다"},
    {Disconnected{}, "연결 종료"},
    {ServerStarted{2121}, "서버 시작됨 (포트 2121)"},
    {ServerStarted{}, "서버 시작됨"},
    {ServerStopped{}, "서버 중지됨"},
    {ServerStartFailed{"포트 21을 다른 프로그램이 쓰고 있습니다"}, "서버 시작 실패: 포트 21을 다른 프로그램이 쓰고 있습니다"},
    {ServerStartFailed{}, "서버 시작 실패"},
    {AddressChanged{"192.168.0.10", "192.168.0.23"}, "PC 주소가 바뀜: 192.168.0.10 → 192.168.0.23"},
};

TEST(EventText, EveryKindReadsAsItsSentence) {
    // Collects each kind once, however many rows it has, to check below that the table covers them
    // all.
    std::set<EventKind> kinds;
    for (const auto& c : kSentences) {
        const ServerEvent event = event_of(c.detail);
        kinds.insert(event.kind());
        EXPECT_EQ(describe(event), c.sentence) << "kind " << static_cast<int>(event.kind());
    }
    // Fails when a kind is added without a row, which the loop alone could not notice.
    EXPECT_EQ(kinds.size(), kEventKindCount) << "a kind of event has no sentence in the table";
}

// What needs the user's attention, and what does not.
TEST(EventText, ProblemsAreTheKindsTheUserMayHaveToActOn) {
    // Written out by hand, not derived from is_problem(), so that a kind changing sides has to be
    // changed here too.
    const std::set<EventKind> problems = {EventKind::login_refused,         EventKind::upload_cut,
                                          EventKind::path_refused,          EventKind::tls_failed,
                                          EventKind::data_connection_timeout, EventKind::too_many_connections,
                                          EventKind::server_start_failed};
    for (const auto& c : kSentences) {
        const ServerEvent event = event_of(c.detail);
        // count() on a set is 0 or 1, so both directions are checked: listed kinds must be
        // problems and the others must not be.
        EXPECT_EQ(event.is_problem(), problems.count(event.kind()) == 1) << c.sentence;
    }
}

// A name can carry anything the device sent: nothing of it may reach the
// screen as a control character.
TEST(EventText, ClientTextIsEscaped) {
    // The line feed and the escape byte become visible backslash text; the "[2J" after them is
    // plain characters and stays. A duration of 0 ms leaves out the speed.
    EXPECT_EQ(describe(event_of(FileReceived{"a\nb\x1b[2J.pdf", 1, 0ms})), "파일 받음: a\\nb\\x1B[2J.pdf (1 B, 1초 미만)");
    // A lone 0xFF is never valid UTF-8, so it is written out as a hex escape like a control byte.
    EXPECT_EQ(describe(event_of(LoginRefused{LoginRefusal::unknown_user, "x\ry\xff", 0s})),
              "로그인 거부: 사용자 이름이 틀립니다 (사용자 이름: x\\ry\\xFF)");
    // The leftover's name comes from the client's file name, so it needs the same escaping as the
    // name itself.
    EXPECT_EQ(describe(event_of(UploadCut{"\t.pdf", 0, "\t.pdf.part"})),
              "업로드가 끊김: \\t.pdf — 받은 부분은 \\t.pdf.part 로 남음");
}

TEST(EventText, ServerNames) {
    // The names are C strings: STREQ compares their characters, where EXPECT_EQ would compare
    // pointers.
    EXPECT_STREQ(server_display_name(ServerType::ftp), "FTP");
    EXPECT_STREQ(server_display_name(ServerType::ftps), "FTPS");
    EXPECT_STREQ(server_display_name(ServerType::sftp), "SFTP");
}

TEST(EventText, Sizes) {
    // Units step by 1024, with one decimal below 100 and none from there on: 102348 bytes are
    // 99.95 KB and read "99.9 KB", while 102400 read "100 KB". Plain bytes have no decimal. TB is
    // the largest unit, so 5000 TB stays as it is.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {102348, "99.9 KB"},
        {102400, "100 KB"},
        {409600, "400 KB"},
        {1048524, "1.0 MB"},  // 1023.95 KB rounds up into the next unit
        {1258291, "1.2 MB"},
        {52428800, "50.0 MB"},
        {1073741824, "1.0 GB"},
        {5ull << 40, "5.0 TB"},
        {5000ull << 40, "5000 TB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_bytes(bytes), text) << bytes;
}

TEST(EventText, Durations) {
    // From one second on, times round to the nearest second: 2600 ms gives 3, 59499 ms gives 59.
    // Below that nothing rounds up, so 999 ms is still "under a second". A second unit that is
    // zero is dropped (60 s is just "1분"), and hours run on past a day: 90000 s is 25 hours.
    const std::pair<std::chrono::milliseconds, const char*> cases[] = {
        {0ms, "1초 미만"},   {999ms, "1초 미만"},   {1000ms, "1초"},          {2600ms, "3초"},
        {59499ms, "59초"},   {60s, "1분"},         {125s, "2분 5초"},         {3599s, "59분 59초"},
        {3600s, "1시간"},    {3720s, "1시간 2분"}, {90000s, "25시간"},
    };
    // The table holds milliseconds, so a failure prints the case in that unit, even one written in
    // seconds.
    for (const auto& [duration, text] : cases) EXPECT_EQ(format_duration(duration), text) << duration.count();
}

TEST(EventText, Speeds) {
    // 1258291 bytes in 3 seconds are about 419430 bytes a second, or 409.6 KB; from 100 up the
    // decimal goes, hence 410.
    EXPECT_EQ(format_speed(1258291, 3000ms), "410 KB/s");
    EXPECT_EQ(format_speed(1024, 1000ms), "1.0 KB/s");
    EXPECT_EQ(format_speed(100, 1000ms), "100 B/s");
    // No speed can be worked out over zero time, so the text is empty and the sentence for a
    // received file ends after the duration.
    EXPECT_EQ(format_speed(1024, 0ms), "");
}

}  // namespace
}  // namespace orvalis::activity
