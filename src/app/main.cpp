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

}  // namespace

int main(int argc, char** argv) {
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

    // Before any other thread exists, so SIGINT and SIGTERM reach only the
    // waiting thread, which asks the event loop to end the normal way.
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

    LoggerSetup logger_setup;
    auto log = get_logger("main");
    log_program_start(argc, argv);

    qInstallMessageHandler(qt_message_handler);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvalis Printer Receiver"));
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("OrvalisScanUtility"));
    // Qt's own texts (context menus, dialogs, the duplicate-start box) in
    // Korean like the rest, before the first widget exists.
    install_qt_translations();

    // What the program owns for the whole run, built further down; declared
    // here so that the end of the session, which may come at any moment from
    // now on, finds whatever exists so far.
    std::unique_ptr<SettingsManager> settings;
    std::unique_ptr<ServerManager> ftp_manager;
    std::unique_ptr<FTPSServerManager> ftps_manager;
    std::unique_ptr<ServerManager> sftp_manager;
    std::unique_ptr<MainWindow> window;
    // Set once the normal end closes everything itself.
    bool closing = false;

    // Windows tells the windows of a session that ends (log-off, shutdown)
    // and may end the process as soon as they have answered, so everything
    // is closed here, before the answer: the servers close as their managers
    // are destroyed and the run state stays as it is, as after a termination
    // request, so the next start in startup mode restores the running server.
    // A request to close this program alone (an installer replacing it) takes
    // the same path; the session goes on, so the window and the tray icon go
    // away first. The window is not destroyed: this runs inside a window
    // message, and the process ends here anyway. The window of this handler
    // exists before anything else of the program, so also a log-off during
    // the duplicate-start warning, before the main window is built, ends the
    // process.
    const bool session_end_handled = platform::install_session_end_handler([&](platform::SessionEnd why) {
        if (closing) return;
        if (why == platform::SessionEnd::close_app) {
            log->info("프로그램 종료 요청 받음: 서버를 닫고 실행 상태는 유지합니다");
            if (window) {
                if (auto* tray = window->system_tray()) tray->hide();
                window->hide();
            }
        } else {
            log->info("종료 요청 신호 받음: 서버를 닫고 실행 상태는 유지합니다");
        }
        sftp_manager.reset();
        ftps_manager.reset();
        ftp_manager.reset();
        if (settings) settings->save_settings();
        (void)settings.release();
        finish_process(0);
    });
    if (!session_end_handled)
        log->warn("세션 종료 알림 창을 만들지 못했습니다: 로그오프 때 서버를 직접 닫지 못합니다");

    bool startup_mode = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--startup") startup_mode = true;
    }
    if (startup_mode) {
        log->info("🚀 윈도우 재시작 자동실행 모드로 시작됨");
        log->info("시스템 트레이에서 백그라운드 실행 예정");
    } else {
        log->info("👤 사용자 수동 실행 모드로 시작됨");
    }

    if (!check_single_instance(startup_mode)) {
        if (startup_mode)
            log->warn("⚠️  자동실행 모드: 이미 다른 인스턴스가 실행 중이므로 중복 방지를 위해 종료");
        else
            log->warn("⚠️  일반 모드: 이미 다른 인스턴스가 실행 중이므로 중복 방지를 위해 종료");
        log->info("{}", kLine60);
        log->info("ORVALIS SCAN UTILITY 프로그램 종료 (중복 실행 방지)");
        log->info("{}", kLine60);
        return 0;
    }
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, &cleanup_shared_memory);

    set_application_icon(app);
    load_application_font(app);

    settings = std::make_unique<SettingsManager>();
    ftp_manager = std::make_unique<FTPServerManager>(*settings);
    ftps_manager = std::make_unique<FTPSServerManager>(*settings);
    sftp_manager = make_sftp_manager(*settings);

    try {
        StartupManager startup_manager(*settings);
        startup_manager.sync_startup_setting();
        console_print("StartupManager initialized");
    } catch (const std::exception& e) {
        console_print(std::string("Error initializing StartupManager: ") + e.what());
    }

    // Declared after the managers and the store, so it is destroyed first.
    window = std::make_unique<MainWindow>(*settings, ftp_manager.get(), ftps_manager.get(), sftp_manager.get());
    // Every server tells the tray of the files it receives.
    const ReceiptListener receipts = window->system_tray()->receipt_listener();
    ftp_manager->set_receipt_listener(receipts);
    ftps_manager->set_receipt_listener(receipts);
    if (sftp_manager) sftp_manager->set_receipt_listener(receipts);
    // A second start asks this instance to come forward where there is no tray.
    listen_for_second_starts(window.get(), [w = window.get()] { return w->on_second_start(); });

    if (startup_mode) {
        log->info("자동실행 모드: MainWindow에서 자동복원 처리됨");
    } else {
        window->show();
        const bool ftp = settings->get_bool("ftp", "last_state");
        const bool ftps = settings->get_bool("ftps", "last_state");
        const bool sftp = settings->get_bool("sftp", "last_state");
        if (ftp || ftps || sftp)
            log->info("일반 모드: 이전 실행 서버 발견 - FTP={}, FTPS={}, SFTP={}", ftp ? "True" : "False",
                      ftps ? "True" : "False", sftp ? "True" : "False");
        else
            log->info("일반 모드: 이전에 실행 중인 서버 없음");
    }

    log->info("Application initialization completed");
    const int rc = app.exec();
    closing = true;
    // The window goes first, then the managers close their servers, then the store.
    window.reset();
    sftp_manager.reset();
    ftps_manager.reset();
    ftp_manager.reset();
    // Not destroyed: an SFTP session still finishing may read it until the
    // process ends a moment later.
    (void)settings.release();
    return finish_process(rc);
}
