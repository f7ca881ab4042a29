// Entry of Orvalis Scan Utility: logging, the Qt application, the single
// instance guard, icon and font, the settings store, then the servers and the
// window, and the event loop.

#include "config/settings_manager.h"
#include "display_check.h"
#include "firewall_setup.h"
#include "ftp/ftp_server.h"
#include "ftp/ftps_server.h"
#include "headless.h"
#include "server_factory.h"
#include "ui/main_window.h"
#include "ui/qt_translations.h"
#include "ui/system_tray.h"
#include "host/registry_manager.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/paths.h"
#include "platform/session_end.h"
#include "platform/signals.h"
#include "platform/utf8_path.h"
#include "single_instance.h"
#include "start_banner.h"
#include "log/logger.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QMetaObject>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace orvalis;

namespace {

const std::string kLine60(60, '=');

// Qt's own messages go through the same console output; debug ones are dropped.
void qt_message_handler(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    static auto log = get_logger("qt");
    const std::string text = msg.toStdString();
    switch (type) {
        case QtDebugMsg: log->debug("{}", text); break;
        case QtInfoMsg: log->info("{}", text); break;
        case QtWarningMsg: log->warn("{}", text); break;
        case QtCriticalMsg: log->error("{}", text); break;
        case QtFatalMsg: log->critical("{}", text); break;
    }
}

void set_application_icon(QApplication& app) {
    const fs::path res = platform::resource_dir();
    const fs::path parent = res.parent_path();
    const std::vector<fs::path> candidates = {
        res / "src/resources/icons/ico.png", res / "src/resources/icons/ico.ico", res / "icons/ico.png",
        res / "icons/ico.ico",              parent / "src/resources/icons/ico.png",
        parent.parent_path() / "src/resources/icons/ico.png",
    };
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::exists(c, ec)) {
            app.setWindowIcon(QIcon(QString::fromStdString(platform::utf8_text(c))));
            console_print("Application icon set from: " + platform::utf8_text(c));
            return;
        }
    }
    console_print("No application icon found");
}

void load_application_font(QApplication& app) {
    const fs::path res = platform::resource_dir();
    const fs::path parent = res.parent_path();
    const std::vector<fs::path> candidates = {
        res / "src/resources/NotoSansKR-Medium.ttf",
        res / "resources/NotoSansKR-Medium.ttf",
        parent / "src/resources/NotoSansKR-Medium.ttf",
        parent.parent_path() / "src/resources/NotoSansKR-Medium.ttf",
    };
    for (const auto& c : candidates) {
        std::error_code ec;
        if (!fs::exists(c, ec)) continue;
        int id = QFontDatabase::addApplicationFont(QString::fromStdString(platform::utf8_text(c)));
        if (id < 0) continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) continue;
        // The Bold face of the same family, next to it, serves bold text.
        const fs::path bold = c.parent_path() / "NotoSansKR-Bold.ttf";
        if (fs::exists(bold, ec) &&
            QFontDatabase::addApplicationFont(QString::fromStdString(platform::utf8_text(bold))) < 0)
            console_print("Failed to load the bold font: " + platform::utf8_text(bold));
        app.setFont(QFont(families.first(), 9));
        console_print("Font loaded successfully: " + families.first().toStdString());
        return;
    }
    console_print("Failed to load custom font, using system default");
}

// Ends the process once everything the program owns is closed. SFTP client
// sessions run on detached threads until their client leaves; they must not
// meet the static destructors of a normal return, so the process ends here.
int finish_process(int rc) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
}

// The program's other modes, which end the process before the windowed
// program starts: the firewall commands, the headless server and a start
// without a display. Nothing when the windowed program is to run.
std::optional<int> run_other_modes(int argc, char** argv) {
    // The firewall rules (the installer, the tab's elevated repair): nothing
    // else of the program runs.
    if (const auto rc = run_firewall_command(argc, argv)) return *rc;

    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            // On Windows this program has no console of its own; headless,
            // its log goes to the console it was started from, if any.
            platform::attach_parent_console();
            // Headless, the server runs from the program beside this one,
            // which carries no Qt and no window: without their libraries it
            // needs far less memory. This one does the same when it is missing.
            platform::replace_process(platform::executable_dir() / ORVALIS_HEADLESS_PROGRAM, argv);
            headless_main(argc, argv);
        }
    }
    // Qt aborts without a display: said plainly instead, or served headless.
    if (const auto rc = handle_missing_display(argc, argv)) return *rc;
    return std::nullopt;
}

// Before any other thread exists, so SIGINT and SIGTERM reach only the
// waiting thread, which asks the event loop to end the normal way.
void handle_quit_requests() {
    platform::install_quit_request_handler([] {
        // A termination request is how a log-off or shutdown ends the program
        // here: the loop ends, the managers close their servers as they are
        // destroyed, and the run state stays as it is, so the next start in
        // startup mode restores the server that was running.
        get_logger("main")->info("종료 요청 신호 받음: 서버를 닫고 실행 상태는 유지합니다");
        // exit() rather than quit(): it also ends a nested loop such as the
        // duplicate-start warning box, which runs before the main loop.
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
}

// The application's name and desktop file, and closing the last window does
// not end the program (the window hides to the tray).
void configure_application() {
    QApplication::setApplicationName(QStringLiteral("Orvalis Printer Receiver"));
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("OrvalisScanUtility"));
    // Qt's own texts (context menus, dialogs, the duplicate-start box) in
    // Korean like the rest, before the first widget exists.
    install_qt_translations();
}

// What the program owns for the whole run, built step by step by main(); the
// end of the session, which may come at any moment once the application
// exists, finds whatever exists so far. Destroyed in the reverse order: the
// window first, then the managers, then the store.
struct ProgramObjects {
    std::unique_ptr<SettingsManager> settings;
    std::unique_ptr<ServerManager> ftp_manager;
    std::unique_ptr<FTPSServerManager> ftps_manager;
    std::unique_ptr<ServerManager> sftp_manager;
    std::unique_ptr<MainWindow> window;
    // Set once the normal end closes everything itself.
    bool closing = false;
};

// Windows tells the windows of a session that ends (log-off, shutdown) and
// may end the process as soon as they have answered, so everything is closed
// here, before the answer: the servers close as their managers are destroyed
// and the run state stays as it is, as after a termination request, so the
// next start in startup mode restores the running server. A request to close
// this program alone (an installer replacing it) takes the same path; the
// session goes on, so the window and the tray icon go away first. The window
// is not destroyed: this runs inside a window message, and the process ends
// here anyway. The window of this handler exists before anything else of the
// program, so also a log-off during the duplicate-start warning, before the
// main window is built, ends the process.
void close_at_session_end(ProgramObjects& program, const Logger& log) {
    const bool session_end_handled = platform::install_session_end_handler([&program, log](platform::SessionEnd why) {
        if (program.closing) return;
        if (why == platform::SessionEnd::close_app) {
            log->info("프로그램 종료 요청 받음: 서버를 닫고 실행 상태는 유지합니다");
            if (program.window) {
                if (auto* tray = program.window->system_tray()) tray->hide();
                program.window->hide();
            }
        } else {
            log->info("종료 요청 신호 받음: 서버를 닫고 실행 상태는 유지합니다");
        }
        program.sftp_manager.reset();
        program.ftps_manager.reset();
        program.ftp_manager.reset();
        if (program.settings) program.settings->save_settings();
        (void)program.settings.release();
        finish_process(0);
    });
    if (!session_end_handled)
        log->warn("세션 종료 알림 창을 만들지 못했습니다: 로그오프 때 서버를 직접 닫지 못합니다");
}

// Started by the autostart entry at log-on: "--startup" among the arguments.
bool is_startup_mode(int argc, char** argv) {
    bool startup_mode = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--startup") startup_mode = true;
    }
    return startup_mode;
}

void log_start_mode(const Logger& log, bool startup_mode) {
    if (startup_mode) {
        log->info("🚀 윈도우 재시작 자동실행 모드로 시작됨");
        log->info("시스템 트레이에서 백그라운드 실행 예정");
    } else {
        log->info("👤 사용자 수동 실행 모드로 시작됨");
    }
}

// Another instance runs: this one ends, with exit code 0, and sends nothing.
int end_duplicate_start(const Logger& log, bool startup_mode) {
    if (startup_mode)
        log->warn("⚠️  자동실행 모드: 이미 다른 인스턴스가 실행 중이므로 중복 방지를 위해 종료");
    else
        log->warn("⚠️  일반 모드: 이미 다른 인스턴스가 실행 중이므로 중복 방지를 위해 종료");
    log->info("{}", kLine60);
    log->info("ORVALIS SCAN UTILITY 프로그램 종료 (중복 실행 방지)");
    log->info("{}", kLine60);
    return 0;
}

// The settings store and one manager per server; the SFTP one is absent
// when this installation has no SFTP server.
void build_servers(ProgramObjects& program) {
    program.settings = std::make_unique<SettingsManager>();
    program.ftp_manager = std::make_unique<FTPServerManager>(*program.settings);
    program.ftps_manager = std::make_unique<FTPSServerManager>(*program.settings);
    program.sftp_manager = make_sftp_manager(*program.settings);
}

// The Run-key entry reconciled with general.autostart, once at start; the
// tabs build their own StartupManager.
void sync_autostart(SettingsManager& settings) {
    try {
        StartupManager startup_manager(settings);
        startup_manager.sync_startup_setting();
        console_print("StartupManager initialized");
    } catch (const std::exception& e) {
        console_print(std::string("Error initializing StartupManager: ") + e.what());
    }
}

// The main window, shown in normal mode; in startup mode it stays hidden and
// restores the last server itself.
void open_main_window(ProgramObjects& program, bool startup_mode, const Logger& log) {
    program.window = std::make_unique<MainWindow>(*program.settings, program.ftp_manager.get(),
                                                  program.ftps_manager.get(), program.sftp_manager.get());
    // Every server tells the tray of the files it receives.
    const ReceiptListener receipts = program.window->system_tray()->receipt_listener();
    program.ftp_manager->set_receipt_listener(receipts);
    program.ftps_manager->set_receipt_listener(receipts);
    if (program.sftp_manager) program.sftp_manager->set_receipt_listener(receipts);
    // And of what happens to the devices, for the activity window.
    const auto events = program.window->activity_events();
    program.ftp_manager->set_event_sink(events);
    program.ftps_manager->set_event_sink(events);
    if (program.sftp_manager) program.sftp_manager->set_event_sink(events);
    // A second start asks this instance to come forward where there is no tray.
    listen_for_second_starts(program.window.get(), [w = program.window.get()] { return w->on_second_start(); });

    if (startup_mode) {
        log->info("자동실행 모드: MainWindow에서 자동복원 처리됨");
    } else {
        program.window->show();
        const bool ftp = program.settings->get_bool("ftp", "last_state");
        const bool ftps = program.settings->get_bool("ftps", "last_state");
        const bool sftp = program.settings->get_bool("sftp", "last_state");
        if (ftp || ftps || sftp)
            log->info("일반 모드: 이전 실행 서버 발견 - FTP={}, FTPS={}, SFTP={}", ftp ? "True" : "False",
                      ftps ? "True" : "False", sftp ? "True" : "False");
        else
            log->info("일반 모드: 이전에 실행 중인 서버 없음");
    }
}

// After the event loop: the window goes first, then the managers close their
// servers, then the store.
void close_program(ProgramObjects& program) {
    program.closing = true;
    program.window.reset();
    program.sftp_manager.reset();
    program.ftps_manager.reset();
    program.ftp_manager.reset();
    // Not destroyed: an SFTP session still finishing may read it until the
    // process ends a moment later.
    (void)program.settings.release();
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto rc = run_other_modes(argc, argv)) return *rc;
    handle_quit_requests();

    LoggerSetup logger_setup;
    auto log = get_logger("main");
    log_program_start(argc, argv);

    qInstallMessageHandler(qt_message_handler);
    QApplication app(argc, argv);
    configure_application();

    ProgramObjects program;
    close_at_session_end(program, log);

    const bool startup_mode = is_startup_mode(argc, argv);
    log_start_mode(log, startup_mode);
    if (!check_single_instance(startup_mode)) return end_duplicate_start(log, startup_mode);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, &cleanup_shared_memory);

    set_application_icon(app);
    load_application_font(app);

    build_servers(program);
    sync_autostart(*program.settings);
    open_main_window(program, startup_mode, log);

    log->info("Application initialization completed");
    const int rc = app.exec();
    close_program(program);
    return finish_process(rc);
}
