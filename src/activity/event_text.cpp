/*
 * Turns an event into its sentence by visiting the detail variant, with a helper for each
 * alternative that needs several wordings. The helpers leave out a fact whose field is empty or
 * zero instead of printing a blank or a 0. Sizes, durations and speeds go through the format
 * functions at the end, which build their digits from integers. Nothing here keeps state, so calls
 * need no order.
 */
#include "activity/event_text.h"

#include "activity/overloaded.h"
#include "log/log_text.h"

#include <cmath>

namespace orvalis::activity {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// std::to_string on an integer adds no grouping separators, whatever the locale.
std::string number(long long value) { return std::to_string(value); }

// Text from a device, safe to show.
std::string shown(const std::string& text) { return log_safe(text); }

// " (사용자 이름: scan)" when the device gave a name.
std::string user_note(const std::string& user) {
    return user.empty() ? std::string() : " (사용자 이름: " + shown(user) + ")";
}

std::string login_refused(const LoginRefused& e) {
    // Without a default label, a compiler that checks enum switches can point out a reason added
    // later. The return after the switch covers a value outside the enum.
    switch (e.reason) {
    case LoginRefusal::wrong_password:
        return "로그인 거부: 비밀번호가 틀립니다" + user_note(e.user);
    case LoginRefusal::unknown_user:
        return "로그인 거부: 사용자 이름이 틀립니다" + user_note(e.user);
    case LoginRefusal::anonymous_refused:
        return "로그인 거부: 익명 로그인은 받지 않습니다 (프린터에 사용자 이름과 비밀번호를 넣으세요)";
    case LoginRefusal::tls_required:
        return "로그인 거부: 암호화(TLS) 연결이 필요합니다 (프린터에서 FTPS 또는 TLS를 켜세요)";
    case LoginRefusal::too_many_failures:
        // A retry_after of 90 seconds reads "1분 30초 동안"; zero gives the sentence without a time.
        if (e.retry_after > seconds::zero())
            return "로그인 거부: 실패가 너무 많아 " + format_duration(e.retry_after) + " 동안 막습니다";
        return "로그인 거부: 실패가 너무 많아 잠시 막습니다";
    }
    return "로그인 거부";
}

std::string tls_failed(const TlsFailed& e) {
    switch (e.problem) {
    // Leaves the switch for the general sentence at the end, which a value outside the enum gets
    // too.
    case TlsProblem::unknown:
        break;
    case TlsProblem::old_protocol:
        // The protocol named by the device is escaped; the fixed wording stands in when it named
        // none.
        return "TLS 연결 실패: 장치가 " + (e.offered.empty() ? std::string("오래된 TLS") : shown(e.offered)) +
               "만 지원합니다";
    case TlsProblem::ssl2_hello:
        return "TLS 연결 실패: 장치가 오래된 SSL 2.0 방식으로 연결합니다";
    case TlsProblem::old_ciphers:
        return "TLS 연결 실패: 장치가 오래된 암호화 방식만 지원합니다";
    case TlsProblem::not_tls:
        return "TLS 연결 실패: 장치가 암호화 없이 연결했습니다 (프린터에서 FTPS 또는 TLS를 켜세요)";
    case TlsProblem::certificate_refused:
        return "TLS 연결 실패: 장치가 이 PC의 인증서를 받아들이지 않습니다";
    }
    return "TLS 연결 실패 (프린터의 TLS 설정을 확인하세요)";
}

std::string file_received(const FileReceived& e) {
    std::string facts = format_bytes(e.bytes) + ", " + format_duration(e.duration);
    // The speed is empty for a duration of zero, and then its comma is left out as well.
    if (const std::string speed = format_speed(e.bytes, e.duration); !speed.empty()) facts += ", " + speed;
    return "파일 받음: " + shown(e.name) + " (" + facts + ")";
}

std::string upload_cut(const UploadCut& e) {
    std::string text = "업로드가 끊김: " + shown(e.name);
    if (e.bytes > 0) text += " (" + format_bytes(e.bytes) + " 받음)";
    // An empty leftover means that no partial file is named, so the sentence says nothing remains.
    if (e.leftover.empty()) return text + " — 받은 부분은 남지 않음";
    return text + " — 받은 부분은 " + shown(e.leftover) + " 로 남음";
}

std::string too_many_connections(const TooManyConnections& e) {
    std::string text = e.limit == ConnectionLimit::per_address ? "연결 거부: 이 장치의 연결이 너무 많습니다"
                                                               : "연결 거부: 전체 연결이 너무 많습니다";
    // A maximum of zero or less is left out of the sentence.
    if (e.maximum > 0) text += " (최대 " + number(e.maximum) + "개)";
    return text;
}

std::string data_connection_timeout(const DataConnectionTimeout& e) {
    const std::string within = e.waited > seconds::zero() ? format_duration(e.waited) + " 안에" : "시간 안에";
    return "데이터 연결이 " + within + " 열리지 않음 (방화벽 또는 패시브 포트를 확인하세요)";
}

}  // namespace

std::string describe(const ServerEvent& event) {
    // There is no catch-all lambda, so an alternative without a sentence fails to compile.
    // std::visit needs one return type from all of them, hence the explicit std::string where a
    // bare literal would give const char*.
    return std::visit(
        Overloaded{
            [](const Connected&) -> std::string { return "연결됨"; },
            [](const LoggedIn& e) -> std::string {
                if (e.anonymous) return "로그인 성공 (익명 모드)";
                return "로그인 성공" + user_note(e.user);
            },
            [](const LoginRefused& e) { return login_refused(e); },
            [](const FileReceived& e) { return file_received(e); },
            [](const UploadCut& e) { return upload_cut(e); },
            [](const PathRefused& e) { return "경로 거부: 받는 폴더 밖입니다 (" + shown(e.path) + ")"; },
            [](const TlsFailed& e) { return tls_failed(e); },
            [](const DataConnectionTimeout& e) { return data_connection_timeout(e); },
            [](const TooManyConnections& e) { return too_many_connections(e); },
            [](const Disconnected&) -> std::string { return "연결 종료"; },
            [](const ServerStarted& e) -> std::string {
                return e.port > 0 ? "서버 시작됨 (포트 " + number(e.port) + ")" : "서버 시작됨";
            },
            [](const ServerStopped&) -> std::string { return "서버 중지됨"; },
            [](const ServerStartFailed& e) -> std::string {
                return e.reason.empty() ? "서버 시작 실패" : "서버 시작 실패: " + shown(e.reason);
            },
            [](const AddressChanged& e) -> std::string {
                return "PC 주소가 바뀜: " + shown(e.old_address) + " → " + shown(e.new_address);
            },
        },
        event.detail);
}

std::string format_bytes(std::uint64_t bytes) {
    if (bytes < 1024) return number(static_cast<long long>(bytes)) + " B";
    static constexpr const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    constexpr int last = 4;
    // unit and scale move together: scale is 1024 to the power of unit. For 5000000 bytes the loop
    // stops at MB with scale 1048576, the value is 4.77 and the result "4.8 MB". TB is the last
    // unit, so larger sizes just get a larger number.
    int unit = 1;
    double scale = 1024.0;
    while (unit < last && static_cast<double>(bytes) >= scale * 1024.0) {
        ++unit;
        scale *= 1024.0;
    }
    double value = static_cast<double>(bytes) / scale;
    // 1023.97 KB would read "1024 KB": the next unit instead.
    if (unit < last && std::llround(value) >= 1024) {
        // 1048500 bytes are 1023.93 KB, which rounds to 1024; as MB the value is 0.9999 and reads
        // "1.0 MB".
        ++unit;
        value /= 1024.0;
    }
    // Digits by integer arithmetic, so that no locale puts a comma in.
    if (value < 99.95) {
        const long long tenths = std::llround(value * 10.0);
        return number(tenths / 10) + "." + number(tenths % 10) + " " + units[unit];
    }
    return number(std::llround(value)) + " " + units[unit];
}

std::string format_duration(milliseconds duration) {
    // Takes in zero and negative durations too.
    if (duration < seconds(1)) return "1초 미만";
    // Rounds to the nearest second before the unit is chosen, so 59600 ms becomes 60 and reads
    // "1분", not "60초".
    const long long total = (duration.count() + 500) / 1000;
    if (total < 60) return number(total) + "초";
    if (total < 3600) {
        const long long rest = total % 60;
        return number(total / 60) + "분" + (rest ? " " + number(rest) + "초" : std::string());
    }
    // From an hour on, the leftover seconds are dropped, not rounded: 3659 seconds read "1시간".
    const long long minutes = total % 3600 / 60;
    return number(total / 3600) + "시간" + (minutes ? " " + number(minutes) + "분" : std::string());
}

std::string format_speed(std::uint64_t bytes, milliseconds duration) {
    // Keeps the division below from a zero or negative divisor.
    if (duration <= milliseconds::zero()) return {};
    // The factor 1000 turns bytes per millisecond into bytes per second, in double so that a large
    // size can't overflow. 1228800 bytes in 3000 ms give 409600, shown as "400 KB/s".
    const double per_second = static_cast<double>(bytes) * 1000.0 / static_cast<double>(duration.count());
    return format_bytes(static_cast<std::uint64_t>(std::llround(per_second))) + "/s";
}

}  // namespace orvalis::activity
