#include "headless.h"

#include "config/settings_manager.h"
#include "ftp/ftp_server.h"
#include "ftp/ftps_server.h"
#include "platform/session_end.h"
#include "platform/signals.h"
#include "server_factory.h"
#include "start_banner.h"
#include "utils/logger.h"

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

}  // namespace

void request_headless_quit() {
    auto& q = quit_signal();
    {
        std::lock_guard lock(q.mutex);
        q.requested = true;
    }
    q.cv.notify_all();
}

int run_headless(SettingsManager& settings, const char* server_arg) {
    auto log = get_logger("main");
    static const char* kSections[] = {"ftp", "ftps", "sftp"};
    std::string section = server_arg ? server_arg : "";
    if (section.empty()) {
        auto tab = settings.get_int("general", "last_active_tab").value_or(0);
        section = (tab >= 0 && tab <= 2) ? kSections[tab] : "ftp";
    }

    struct Running {
        std::function<bool()> stop;
    } running;

    if (section == "ftp") {
        auto manager = std::make_shared<FTPServerManager>(settings);
        settings.set_setting("ftp", "enabled", true);
        if (!manager->start_server(false)) return 1;
        running.stop = [manager] { return manager->stop_server(); };
    } else if (section == "ftps") {
        auto manager = std::make_shared<FTPSServerManager>(settings);
        settings.set_setting("ftps", "enabled", true);
        if (!manager->start_server(false)) return 1;
        running.stop = [manager] { return manager->stop_server(); };
    } else if (section == "sftp") {
        std::shared_ptr<SFTPServerManager> manager = make_sftp_manager(settings);
        if (!manager) {
            log->error("헤드리스 모드: 이 설치에는 SFTP 서버가 없습니다");
            return 1;
        }
        settings.set_setting("sftp", "enabled", true);
        if (!manager->start_server()) return 1;
        running.stop = [manager] { return manager->stop_server(); };
    } else {
        log->error("헤드리스 모드: 알 수 없는 서버 종류: {}", section);
        return 2;
    }

    log->info("헤드리스 모드: {} 서버 실행 중 (SIGINT 또는 SIGTERM으로 종료)", section);
    {
        auto& q = quit_signal();
        std::unique_lock lock(q.mutex);
        q.cv.wait(lock, [&] { return q.requested; });
    }
    log->info("헤드리스 모드: 종료 요청 받음, 서버 중지");
    running.stop();
    return 0;
}

void headless_main(int argc, char** argv) {
    const char* server = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--server") == 0) server = argv[i + 1];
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
    const int rc = run_headless(*settings, server);
    platform::stop_session_end_thread();
    // SFTP client sessions run on detached threads until their client
    // leaves; they must not meet the static destructors of a normal return.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
}

}  // namespace orvalis
