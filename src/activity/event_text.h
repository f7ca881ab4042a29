#pragma once

// The activity window's words: one plain Korean sentence per event, written
// for an office user who has to tell what the printer did wrong, and the
// sizes, times and speeds in them. Text that came from a device is escaped
// (control characters, invalid UTF-8) the way log lines escape it. The
// numbers never depend on the process's locale.

#include "activity/server_event.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace orvalis::activity {

// "파일 받음: a.pdf (1.2 MB, 3초, 400 KB/s)", "로그인 거부: 비밀번호가 틀립니다", ...
std::string describe(const ServerEvent& event);

// "512 B", "1.2 MB", "400 KB" (units of 1024; one decimal below 100).
std::string format_bytes(std::uint64_t bytes);
// "1초 미만", "3초", "2분 5초", "1시간 2분".
std::string format_duration(std::chrono::milliseconds duration);
// "400 KB/s"; empty when the duration is zero.
std::string format_speed(std::uint64_t bytes, std::chrono::milliseconds duration);

}  // namespace orvalis::activity
