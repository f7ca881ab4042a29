#include "headless.h"

#include "activity_log.h"
#include "config/settings_manager.h"
#include "ftp/ftp_server.h"
#include "ftp/ftps_server.h"
#include "platform/session_end.h"
#include "platform/signals.h"
#include "platform/utf8_path.h"
#include "server_factory.h"
#include "servers/server_manager.h"
#include "start_banner.h"
#include "log/logger.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace orvalis {
namespace {

// How long a log-off waits for the server to stop before Windows may end
// the process regardless.
constexpr std::chrono::seconds kSessionEndHold{20};

struct QuitSignal {
    std::mutex mutex;
    std::condition_variable cv;
    bool requested = false;
};

QuitSignal& quit_signal() {
    static QuitSignal q;
    return q;
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

// Without a tab nobody fills the account in before the start, and a new
// settings file leaves it blank: said at the start, with the keys to set,
// rather than by every login failing. An FTP server with a blank account
// and the anonymous mode off accepts no login (a client cannot even name a
// blank user); the SFTP server lets nobody in unless both are set; the FTPS
// manager refuses to start without both. None of them is switched to the
// anonymous mode here, as the FTP tab does when both fields are blank: there
// the user sees the switch ticked, here an open server would go unnoticed.
void warn_about_account(const SettingsManager& settings, const std::string& section) {
    auto log = get_logger("main");
    const std::string user = settings.get_string(section, "username");
    const std::string password = settings.get_string(section, "password");
    const std::string file = platform::utf8_text(settings.settings_file());
    if (section == "ftp") {
        if (settings.get_bool("ftp", "allow_anonymous")) return;
        if (blank(user))
            log->warn("🟦 FTP 계정이 비어 있고 익명 모드도 꺼져 있어 어떤 로그인도 성공할 수 없습니다: {}에서 "
                      "ftp.username과 ftp.password를 채우거나 ftp.allow_anonymous를 true로 하세요 "
                      "(창의 FTP 탭에서 입력해도 됩니다)",
                      file);
        else if (password.empty())
            log->warn("🟦 FTP 비밀번호가 비어 있어 사용자 {}는 비밀번호 없이 로그인합니다: {}에서 ftp.password를 "
                      "설정하세요 (창의 FTP 탭에서 입력해도 됩니다)",
                      user, file);
    } else if (user.empty() || password.empty()) {
        const bool ftps = section == "ftps";
        log->warn("{} {} 계정이 비어 있어 {}: {}에서 {}.username과 {}.password를 모두 채우세요 "
                  "({}에는 익명 모드가 없습니다. 창의 {} 탭에서 입력해도 됩니다)",
                  ftps ? "🟩" : "🟨", ftps ? "FTPS" : "SFTP",
                  ftps ? "서버를 시작하지 않습니다" : "어떤 로그인도 성공할 수 없습니다", file, section, section,
                  ftps ? "FTPS" : "SFTP", ftps ? "FTPS" : "SFTP");
    }
}

}  // namespace

void request_headless_quit() {
    auto& q = quit_signal();
    {
        std::lock_guard lock(q.mutex);
        q.requested = true;
    }
    q.cv.notify_all();
}

int run_headless(SettingsManager& settings, const char* server_arg, bool startup, ReceiptListener receipts) {
    auto log = get_logger("main");
    static const char* kSections[] = {"ftp", "ftps", "sftp"};
    std::string section = startup || !server_arg ? "" : server_arg;
    if (section.empty()) {
        auto tab = settings.get_int("general", "last_active_tab").value_or(0);
        if (tab < 0 || tab > 2) tab = 0;
        section = kSections[tab];
        if (startup) {
            // As the window restores at a start with --startup: the last
            // active tab's server, when its run state is set.
            const auto flag = [&](const char* s) { return settings.get_bool(s, "last_state") ? "True" : "False"; };
            log->info("헤드리스 자동실행 모드: 이전 서버 상태: FTP={}, FTPS={}, SFTP={}, 마지막탭={}", flag("ftp"),
                      flag("ftps"), flag("sftp"), tab);
            if (!settings.get_bool(section, "last_state")) {
                log->info("헤드리스 자동실행 모드: 복원할 서버 없음 - 실행 상태에 서버가 없어 종료합니다 "
                          "(startup mode: the run state names no server to restore)");
                return 0;
            }
            static const char* kNames[] = {"FTP", "FTPS", "SFTP"};
            log->info("헤드리스 자동실행 모드: {} 서버 복원", kNames[tab]);
        }
    }
    warn_about_account(settings, section);

    std::unique_ptr<ServerManager> manager;
    if (section == "ftp") {
        manager = std::make_unique<FTPServerManager>(settings);
    } else if (section == "ftps") {
        manager = std::make_unique<FTPSServerManager>(settings);
    } else if (section == "sftp") {
        manager = make_sftp_manager(settings);
        if (!manager) {
            log->error("헤드리스 모드: 이 설치에는 SFTP 서버가 없습니다");
            return 1;
        }
    } else {
        log->error("헤드리스 모드: 알 수 없는 서버 종류: {}", section);
        return 2;
    }
    manager->set_receipt_listener(std::move(receipts));
    // No window to show what happens to the devices: the console says it.
    manager->set_event_sink(std::make_shared<ActivityLog>());
    settings.set_setting(section, "enabled", true);
    if (!manager->start_server()) return 1;

    log->info("헤드리스 모드: {} 서버 실행 중 (SIGINT 또는 SIGTERM으로 종료)", section);
    {
        auto& q = quit_signal();
        std::unique_lock lock(q.mutex);
        q.cv.wait(lock, [&] { return q.requested; });
    }
    if (startup) {
        // Closed as a log-off closes the windowed program's server: the
        // manager goes without a stop, so the run state is not cleared and
        // the next start in startup mode serves the same server again.
        log->info("헤드리스 자동실행 모드: 종료 요청 받음, 서버를 닫고 실행 상태는 유지합니다");
        manager.reset();
        return 0;
    }
    log->info("헤드리스 모드: 종료 요청 받음, 서버 중지");
    manager->stop_server();
    return 0;
}

void headless_main(int argc, char** argv, ReceiptListener receipts) {
    const char* server = nullptr;
    bool startup = false;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 < argc && std::strcmp(argv[i], "--server") == 0) server = argv[i + 1];
        if (std::strcmp(argv[i], "--startup") == 0) startup = true;
    }
    // Before any other thread exists, so SIGINT and SIGTERM reach only the
    // waiting thread, which asks the server to stop the normal way.
    platform::install_quit_request_handler([] { request_headless_quit(); });
    LoggerSetup logger_setup;
    log_program_start(argc, argv);
    // Windows tells this program of a log-off or shutdown through window
    // messages only (it loads user32), so a hidden window hears of them and
    // stops the server as a quit request does, before the process may end.
    const bool session_end_handled = platform::start_session_end_thread(
        [](platform::SessionEnd why) {
            get_logger("main")->info("헤드리스 모드: {}", why == platform::SessionEnd::close_app
                                                                     ? "프로그램 종료 요청 받음"
                                                                     : "세션 종료 알림 받음");
            request_headless_quit();
        },
        kSessionEndHold);
    if (!session_end_handled)
        get_logger("main")->warn("세션 종료 알림 창을 만들지 못했습니다: 로그오프 때 서버를 직접 닫지 못합니다");
    // Kept to the end of the process: an SFTP session still finishing may
    // read it until the process ends.
    auto* settings = new SettingsManager();
    const int rc = run_headless(*settings, server, startup, std::move(receipts));
    platform::stop_session_end_thread();
    // SFTP client sessions run on detached threads until their client
    // leaves; they must not meet the static destructors of a normal return.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
}

}  // namespace orvalis
