#pragma once

// Headless mode has no activity window: what the servers report to it goes
// to the console instead, one INFO line per event under the logger
// "activity", in the window's words and with the device's address:
//   🟦 FTP 127.0.0.1: 로그인 거부: 비밀번호가 틀립니다 (사용자 이름: bob)
//   🟨 SFTP: 서버 시작됨 (포트 2222)
// The server's own events (start, stop, failed start) have no address.

#include "activity/event_sink.h"
#include "log/logger.h"

namespace orvalis {

// Any thread: a log record is written whole under the output's lock.
class ActivityLog final : public activity::EventSink {
public:
    ActivityLog();
    void report(const activity::ServerEvent& event) override;

private:
    const Logger logger_;
};

}  // namespace orvalis
