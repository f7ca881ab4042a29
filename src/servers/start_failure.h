#pragma once

// Why a server did not start, in the sentences its tab shows for the same
// cause: the managers put them into their server_start_failed events.

#include <string>

namespace orvalis::start_failure {

inline std::string no_folder() { return "저장 폴더가 지정되지 않았습니다."; }
inline std::string folder_not_made(const std::string& folder) { return "저장 폴더를 만들 수 없습니다: " + folder; }
inline std::string port_in_use(int port) { return "포트 " + std::to_string(port) + "을(를) 다른 프로그램이 사용 중입니다."; }
inline std::string port_needs_privileges(int port) {
    return "포트 " + std::to_string(port) + "을(를) 열 권한이 없습니다. 1024 미만의 포트는 권한이 필요합니다.";
}
inline std::string no_certificate(const std::string& folder) { return "보안 인증서를 만들 수 없습니다: " + folder; }
inline std::string no_account() { return "사용자명과 비밀번호는 필수입니다."; }
inline std::string other() { return "서버를 시작하지 못했습니다. 자세한 내용은 로그를 확인하세요."; }

}  // namespace orvalis::start_failure
