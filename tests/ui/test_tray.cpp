// The tray icon: its icon chain, the menu and which entries it offers, the
// tooltips, the repair of the managers' bookkeeping when the menu opens, the
// start and stop entries with their notifications, opening the window and
// exit. Scripted pages for the menu rules, the real tabs where the tab's own
// behaviour is what counts.

#include "test_main_window_support.h"

#include "host/registry_manager.h"
#include "receive/upload_receipt.h"
#include "ui/activity_window.h"

#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>

#include <set>
#include <thread>

namespace orvalis::test {
namespace {

using TrayTest = WindowFixture;

// The texts of the visible entries, separators left out.
std::vector<std::string> visible_entries(const SystemTrayIcon& tray) {
    // Menu order is kept, so callers can compare the result with a plain list. Separators are
    // dropped even when visible, and an action hidden by the visibility rules is missing
    // altogether.
    std::vector<std::string> out;
    for (QAction* a : tray.tray_menu->actions())
        if (a->isVisible() && !a->isSeparator()) out.push_back(a->text().toStdString());
    return out;
}

TEST_F(TrayTest, MenuEntriesInOrderWithTheirLooks) {
    make_managers();
    make_window();
    const SystemTrayIcon& tray = *window->system_tray();
    std::vector<std::string> texts;
    // Hidden actions are taken too, unlike in visible_entries(), so this is the full menu whatever
    // the run state. A separator becomes "|", which pins the places of the two separators along
    // with the order of the texts.
    for (QAction* a : tray.tray_menu->actions()) texts.push_back(a->isSeparator() ? "|" : a->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"메인창열기", "|", "FTP 서버 시작", "FTP 서버 중지", "FTPS 서버 시작",
                                               "FTPS 서버 중지", "SFTP 서버 시작", "SFTP 서버 중지", "|", "수신 기록 보기", "종료"}));
    // The other tests open tray_menu by hand. This ties it to the menu the icon really shows on a
    // context click.
    EXPECT_EQ(tray.contextMenu(), tray.tray_menu.get());
    const QString style = tray.tray_menu->styleSheet();
    // These are literal pieces of the style sheet, so a change of spacing or order inside them
    // fails here even if the menu looks the same.
    EXPECT_TRUE(style.contains("QMenu { padding: 2px;"));
    EXPECT_TRUE(style.contains("padding: 4px 8px 4px 8px"));
    EXPECT_TRUE(style.contains("height: 1px; background: #cccccc; margin-left: 5px; margin-right: 5px;"));
}

TEST_F(TrayTest, IconComesFromTheResourcesOrIsARedCircle) {
    for (bool images : {true, false}) {
        SCOPED_TRACE(images ? "images" : "no images");
        // The previous pass's window goes before the resources are switched and the managers are
        // replaced, so each pass builds its tray icon from its own setting.
        window.reset();
        use_resources(images);
        make_managers();
        make_window();
        const QIcon icon = window->system_tray()->icon();
        ASSERT_FALSE(icon.isNull());
        const QImage image = icon.pixmap(32, 32).toImage();
        const QColor centre = image.pixelColor(16, 16);
        const QColor corner = image.pixelColor(0, 0);
        if (images) {
            // icons/ico.png scaled to 32 x 32.
            EXPECT_FALSE(centre == QColor(Qt::red));
        } else {
            // Two pixels tell the circle from a filled square: the centre of the 32 x 32 picture
            // must be pure red, while the corner, which lies outside the circle, must be fully
            // transparent.
            EXPECT_EQ(centre, QColor(Qt::red));
            EXPECT_EQ(corner.alpha(), 0);
        }
    }
}

// ---------------------------------------------------- which entries show

TEST_F(TrayTest, VisibleEntriesFollowTheRunStateAndTheLastRunServer) {
    // One row sets up everything the menu looks at: the server that runs, the remembered type, the
    // three last_state flags and the last tab. The loop starts a server for running 0 and 1 only.
    struct Case {
        const char* name;
        int running;         // tab index of a server that runs, or -1
        const char* memory;  // last_running_server_type, or ""
        bool ftp_flag, ftps_flag, sftp_flag;
        int last_tab;
        std::vector<std::string> expected;
    };
    // The rows pin an order of precedence. A running server hides every start entry; without one
    // the remembered type counts, and after it the flags, with the last tab choosing among
    // several. With the FTP and SFTP flags set, tab 2 gives SFTP, but tab 1 points to FTPS, whose
    // flag is off, so FTP is offered.
    const std::vector<Case> cases = {
        {"first start ever", -1, "", false, false, false, 0, {"메인창열기", "수신 기록 보기", "종료"}},
        {"FTP runs", 0, "", false, false, false, 0, {"메인창열기", "FTP 서버 중지", "수신 기록 보기", "종료"}},
        {"FTPS runs, memory says SFTP", 1, "SFTP", false, false, true, 2, {"메인창열기", "FTPS 서버 중지", "수신 기록 보기", "종료"}},
        {"flags ftp+sftp, tab 2", -1, "", true, false, true, 2, {"메인창열기", "SFTP 서버 시작", "수신 기록 보기", "종료"}},
        {"flags ftp+sftp, tab 1", -1, "", true, false, true, 1, {"메인창열기", "FTP 서버 시작", "수신 기록 보기", "종료"}},
        {"memory wins over the flags", -1, "FTPS", true, false, false, 0, {"메인창열기", "FTPS 서버 시작", "수신 기록 보기", "종료"}},
        {"only the FTPS flag", -1, "", false, true, false, 0, {"메인창열기", "FTPS 서버 시작", "수신 기록 보기", "종료"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        make_managers();
        // The settings are written before the window is built, so that anything read during its
        // construction already sees this row's values.
        settings->set_setting("ftp", "last_state", c.ftp_flag);
        settings->set_setting("ftps", "last_state", c.ftps_flag);
        settings->set_setting("sftp", "last_state", c.sftp_flag);
        settings->set_setting("general", "last_active_tab", c.last_tab);
        make_window();
        SystemTrayIcon& tray = *window->system_tray();
        if (c.running == 0) fake_running(*ftp);
        if (c.running == 1) fake_running(*ftps);
        // Set after construction and for each row, the empty text included, so the remembered type
        // at the time the menu opens is the row's own.
        tray.set_last_running_server_type(QString::fromUtf8(c.memory));

        // Qt emits aboutToShow just before a menu opens. Emitting it by hand runs the same update
        // without putting a popup on the screen.
        emit tray.tray_menu->aboutToShow();
        EXPECT_EQ(visible_entries(tray), c.expected);
        // Both managers are stopped whichever one the row started, so no listener or thread is
        // left behind when the next row replaces them.
        ftp->stop_server();
        ftps->stop_server();
    }
}

TEST_F(TrayTest, TooltipSummarisesTheRunningServerAndItsPort) {
    make_managers();
    make_window();
    SystemTrayIcon& tray = *window->system_tray();
    EXPECT_EQ(tray.toolTip(), "Orvalis Scan Utility\n서버 중지됨");

    fake_running(*ftp);
    tray.update_menu();
    // Taken from the live server instead of a fixed number, so the test doesn't depend on which
    // port was bound.
    const int port = ftp->server->port();
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Orvalis Scan Utility\n실행 중: FTP 서버\n포트: FTP:%1").arg(port));
    ftp->stop_server();
    tray.update_menu();
    EXPECT_EQ(tray.toolTip(), "Orvalis Scan Utility\n서버 중지됨");
}

TEST_F(TrayTest, StatusTooltipForms) {
    make_managers();
    make_window();
    SystemTrayIcon& tray = *window->system_tray();
    struct Case {
        const char* status;
        const char* expected;
    };
    // "stopped" and an empty status both leave the bare program name, without a second line. As
    // one tray serves all rows, "stopped" right after "running" also shows that the old status
    // line is replaced, not kept.
    const Case cases[] = {{"starting", "Orvalis Scan Utility\nFTPS 서버 실행 준비 중..."},
                          {"running", "Orvalis Scan Utility\nFTPS 서버 실행 중"},
                          {"stopped", "Orvalis Scan Utility"},
                          {"", "Orvalis Scan Utility"}};
    for (const Case& c : cases) {
        tray.set_server_status("FTPS", QString::fromUtf8(c.status));
        EXPECT_EQ(tray.toolTip(), QString::fromUtf8(c.expected)) << c.status;
    }
    tray.set_preparing_status("SFTP");
    EXPECT_EQ(tray.toolTip(), "Orvalis Scan Utility\nSFTP 서버 실행 준비 중...");
    // A status text lasts only until the next update_menu(), which builds the tooltip from the
    // managers again. None of them runs here, so the preparing text gives way to the stopped one.
    tray.update_menu();
    EXPECT_EQ(tray.toolTip(), "Orvalis Scan Utility\n서버 중지됨");
}

TEST_F(TrayTest, LastRunServerFromTheSettings) {
    struct Case {
        bool ftp, ftps, sftp;
        // Kept as JSON text so that a row can store the tab as a number or, as in "\"2\"", as a
        // string.
        const char* tab;  // JSON
        const char* expected;
    };
    // A flagged server whose tab was the last one wins; otherwise the first set flag in the order
    // FTP, FTPS, SFTP does. With FTPS and SFTP set and tab 0, FTP's flag is off, so the answer is
    // FTPS. Tab 7 names no server and falls back the same way, and a tab stored as a string must
    // not keep the single SFTP flag from being found.
    const Case cases[] = {
        {false, false, false, "0", ""},    {true, false, true, "2", "SFTP"}, {true, false, true, "1", "FTP"},
        {false, true, false, "1", "FTPS"}, {false, true, true, "0", "FTPS"}, {false, false, true, "\"2\"", "SFTP"},
        {true, true, false, "7", "FTP"},
    };
    make_managers();
    make_window();
    // One window serves all rows and the settings change underneath it, so the answer has to come
    // from the settings at the time of the call, not from a value kept since the start.
    for (const Case& c : cases) {
        settings->set_setting("ftp", "last_state", c.ftp);
        settings->set_setting("ftps", "last_state", c.ftps);
        settings->set_setting("sftp", "last_state", c.sftp);
        settings->set_setting("general", "last_active_tab", nlohmann::ordered_json::parse(c.tab));
        EXPECT_EQ(window->system_tray()->get_last_running_server(), QString::fromUtf8(c.expected))
            << c.ftp << c.ftps << c.sftp << " tab " << c.tab;
    }
}

// --------------------------------------------------------------- repair

TEST_F(TrayTest, OpeningTheMenuRepairsClaimsWithoutAServerOrThread) {
    // with_server and with_thread say which half of the backing the manager keeps; with both false
    // only its claim to run is left. The SFTP row doesn't use them, since it sets the bare flag.
    struct Case {
        const char* name;
        int manager;  // 0 FTP, 1 FTPS, 2 SFTP
        bool with_server;
        bool with_thread;
    };
    const Case cases[] = {
        {"FTP flag only", 0, false, false},
        {"FTP without thread", 0, true, false},
        {"FTP without server", 0, false, true},
        {"FTPS flag only", 1, false, false},
        {"FTPS without thread", 1, true, false},
        {"SFTP flag only", 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        make_managers();
        make_window();
        // GTEST_SKIP() leaves the whole test, not just this row. The SFTP row has to stay last, or
        // a build without that server would skip the FTP and FTPS rows after it.
        if (c.manager == 2 && !sftp_manager()) GTEST_SKIP() << "built without the SFTP server";
        SystemTrayIcon& tray = *window->system_tray();
        // Taken once the window is up, so that a difference later on can only come from opening
        // the menu and not from anything written during construction.
        const std::string before = settings_text();

        std::shared_ptr<ftp::FTPServer> kept_server;
        if (c.manager < 2) {
            // The two managers have different types, and the conditional needs a common one.
            // Casting one side to the base makes the other convert as well, so m refers to the
            // manager itself and the resets below act on it.
            FtpManagerBase& m = c.manager == 0 ? static_cast<FtpManagerBase&>(*ftp) : *ftps;
            fake_running(m);
            // A second owner for the server object. The manager lets go of its own pointer, here
            // or during the repair, and the listener still has to be closed at the end of the row.
            kept_server = m.server;
            if (!c.with_server) m.server.reset();
            if (!c.with_thread) m.server_thread.reset();
        } else {
#ifdef ORVALIS_HAVE_SFTP
            sftp->running = true;
#endif
        }

        emit tray.tray_menu->aboutToShow();

        EXPECT_FALSE(window->is_any_server_running());
        // No start entry appears, although a manager claimed to run a moment ago: a claim that was
        // repaired away must not count as the last-run server.
        EXPECT_EQ(visible_entries(tray), (std::vector<std::string>{"메인창열기", "수신 기록 보기", "종료"}));
        // Bookkeeping only: the settings file is untouched.
        EXPECT_EQ(settings_text(), before);
        if (c.manager < 2) {
            const FtpManagerBase& m = c.manager == 0 ? static_cast<FtpManagerBase&>(*ftp) : *ftps;
            // Both pointers must be gone, also the half the row had left in place. In "FTP without
            // thread", for instance, the server was still set when the menu opened.
            EXPECT_EQ(m.server, nullptr);
            EXPECT_EQ(m.server_thread, nullptr);
        }
        // The manager no longer holds this server, so stop_server() could not reach it; it is
        // closed through the copy.
        if (kept_server) kept_server->close_all();
    }
}

TEST_F(TrayTest, TwoClaimingServersAreBothResetWithoutAStop) {
    make_managers();
    // This flag and the tab are what the last check relies on: once both claims are gone, the
    // settings alone decide that the FTPS start entry is offered.
    settings->set_setting("ftps", "last_state", true);
    settings->set_setting("general", "last_active_tab", 1);
    make_window();
    SystemTrayIcon& tray = *window->system_tray();
    fake_running(*ftp);
    fake_running(*ftps);
    // Copies of the shared pointers, taken before the repair clears the managers' own, so the test
    // can still probe the servers afterwards and shut them down.
    const auto ftp_server = ftp->server;
    const auto ftps_server = ftps->server;
    const auto ftp_thread = ftp->server_thread;
    const std::string before = settings_text();

    emit tray.tray_menu->aboutToShow();

    // Each server has its object and its thread, and still both claims are dropped: with two at
    // once, neither is picked as the real one. A single backed claim stays, as
    // ABackedServerIsLeftAlone shows.
    EXPECT_FALSE(ftp->is_running());
    EXPECT_FALSE(ftps->is_running());
    EXPECT_EQ(ftp->server, nullptr);
    EXPECT_EQ(ftps->server_thread, nullptr);
    // No stop ran: the listeners still accept and the threads still serve.
    EXPECT_TRUE(accepts_connections(ftp_server->port()));
    EXPECT_TRUE(accepts_connections(ftps_server->port()));
    EXPECT_TRUE(ftp_thread->is_alive());
    EXPECT_EQ(settings_text(), before);
    // The last-run server from the settings is offered.
    EXPECT_EQ(visible_entries(tray), (std::vector<std::string>{"메인창열기", "FTPS 서버 시작", "수신 기록 보기", "종료"}));

    // The listeners are closed first, since the FTP thread ends only after its server is closed.
    // The time limit on the join turns a thread that hangs into a failed check.
    ftp_server->close_all();
    ftps_server->close_all();
    EXPECT_TRUE(ftp_thread->join_for(std::chrono::seconds(10)));
}

TEST_F(TrayTest, ABackedServerIsLeftAlone) {
    make_managers();
    make_window();
    fake_running(*ftps);
    // The check is called directly first and then once more through the menu; neither way may
    // touch a server that has both its object and its thread.
    window->system_tray()->force_verify_all_servers();
    EXPECT_TRUE(ftps->is_running());
    EXPECT_NE(ftps->server, nullptr);
    emit window->system_tray()->tray_menu->aboutToShow();
    EXPECT_EQ(visible_entries(*window->system_tray()),
              (std::vector<std::string>{"메인창열기", "FTPS 서버 중지", "수신 기록 보기", "종료"}));
    ftps->stop_server();
}

#ifdef ORVALIS_HAVE_SFTP
TEST_F(TrayTest, SftpClaimWithADeadAcceptThreadIsRepaired) {
    make_managers();
    settings->set_setting("sftp", "enabled", true);
    settings->set_setting("sftp", "port", free_port());
    settings->set_setting("sftp", "username", "scan");
    settings->set_setting("sftp", "password", "secret");
    make_window();
    ASSERT_TRUE(sftp->start_server());
    // A first check while the thread is alive, to show that the reset further down is caused by
    // the dead thread and not by how this server was started.
    window->system_tray()->force_verify_all_servers();
    EXPECT_TRUE(sftp->is_running());

    // The accept loop ends when the listener goes; the flag stays set.
    auto socket = sftp->server_socket.load();
    // The thread is copied because the repair clears the manager's pointer, and the socket so that
    // it can be put back once the accept loop has ended.
    auto thread = sftp->server_thread;
    sftp->server_socket.store(nullptr);
    ASSERT_TRUE(thread->join_for(std::chrono::seconds(10)));
    // With the listener back in place and the flag still set, the finished thread is the only
    // thing wrong, so a check that looked at the flag and the socket alone would miss it.
    sftp->server_socket.store(socket);
    ASSERT_TRUE(sftp->running.load());

    window->system_tray()->force_verify_all_servers();
    EXPECT_FALSE(sftp->is_running());
    EXPECT_EQ(sftp->server_socket.load(), nullptr);
    EXPECT_EQ(sftp->server_thread, nullptr);
}
#endif

// ------------------------------------------------------ start and stop

TEST_F(TrayTest, StartEntrySelectsTheTabMarksThePortCheckedAndNotifies) {
    struct Case {
        int index;
        bool result;
        const char* text;
    };
    // The failing row expects the same as the others, from the tab change and the port marks to
    // the timer; only the text of the notification differs.
    const Case cases[] = {{1, true, "FTPS 서버를 시작했습니다."},
                          {2, false, "SFTP 서버 시작 중 오류가 발생했습니다."},
                          {0, true, "FTP 서버를 시작했습니다."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        window.reset();
        make_managers();
        make_window();
        SystemTrayIcon& tray = *window->system_tray();
        // The pages belong to the window just made, so the hook is set anew in each pass. It
        // captures the result by value and doesn't refer back to the row.
        pages[c.index]->on_start = [r = c.result] { return r; };
        QSignalSpy notes(&tray, &SystemTrayIcon::notified);
        // Drops the timers asked for while the window was built, so that the count of 1000 ms
        // timers below covers the start entry alone.
        timers.clear();

        QAction* entries[3] = {tray.start_ftp_action, tray.start_ftps_action, tray.start_sftp_action};
        entries[c.index]->trigger();

        EXPECT_EQ(window->customTabBar->currentIndex(), c.index);
        EXPECT_EQ(window->contentStack->currentIndex(), c.index);
        EXPECT_TRUE(pages[c.index]->port_checked);
        EXPECT_TRUE(pages[c.index]->port_available);
        // One comparison checks two things: the page was started exactly once, and it was called
        // with false.
        EXPECT_EQ(pages[c.index]->start_calls, std::vector<bool>{false});
        EXPECT_EQ(timers_of(1000), 1);
        ASSERT_EQ(notes.count(), 1);
        EXPECT_EQ(notes[0][0].toString(), "Orvalis Scan Utility");
        EXPECT_EQ(notes[0][1].toString(), QString::fromUtf8(c.text));
    }
}

TEST_F(TrayTest, StopEntriesActOnlyOnARunningServer) {
    make_managers();
    make_window();
    SystemTrayIcon& tray = *window->system_tray();
    QSignalSpy notes(&tray, &SystemTrayIcon::notified);
    // Nothing runs yet, so the three stops must pass silently: no notification, and no remembered
    // server that would bring up a start entry later.
    tray.stop_ftp_server();
    tray.stop_ftps_server();
    tray.stop_sftp_server();
    EXPECT_EQ(notes.count(), 0);
    EXPECT_TRUE(tray.last_running_server_type().isEmpty());

    // FTPS: the tab's own stop runs; then the menu offers FTPS again.
    fake_running(*ftps);
    // The hook does the real stopping, as the tab would. The tray's share is to call the page
    // once, remember the type and notify.
    pages[1]->on_stop = [this] { ftps->stop_server(); };
    tray.stop_ftps_server();
    EXPECT_EQ(pages[1]->stop_calls, 1);
    EXPECT_FALSE(ftps->is_running());
    ASSERT_EQ(notes.count(), 1);
    EXPECT_EQ(notes[0][1].toString(), "FTPS 서버가 중지되었습니다.");
    EXPECT_EQ(tray.last_running_server_type(), "FTPS");
    // aboutToShow isn't emitted here, so the stop itself must have refreshed the entries.
    EXPECT_EQ(visible_entries(tray), (std::vector<std::string>{"메인창열기", "FTPS 서버 시작", "수신 기록 보기", "종료"}));
}

// The real tabs: the FTP stop entry unticks the auto-start box and removes
// the Run value; an SFTP start with blank credentials is refused.
class TrayWithRealTabs : public TrayTest {
protected:
    void make_real_window() {
        // The recording hooks come with make_tab cleared, so no scripted page gets in the way of
        // the real tabs that real_tab_hooks() puts in.
        auto hooks = real_tab_hooks(recording_hooks_without_pages());
        make_window(std::move(hooks));
    }
    MainWindowHooks recording_hooks_without_pages() {
        MainWindowHooks h = recording_hooks();
        h.make_tab = nullptr;
        return h;
    }
};

fs::path autostart_entry() {
    // XDG_CONFIG_HOME must be set before this is called: getenv() returns null for a missing
    // variable, and a path can't be made from null.
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "OrvalisScanUtility.desktop";
}

TEST_F(TrayWithRealTabs, FtpStopEntryWithTheBoxTickedRemovesTheRunValue) {
    for (bool ticked : {true, false}) {
        SCOPED_TRACE(ticked ? "box ticked" : "box unticked");
        window.reset();
        make_managers();
        settings->set_setting("ftp", "port", free_port());
        settings->set_setting("ftp", "username", "");
        settings->set_setting("ftp", "password", "");
        make_real_window();
        SystemTrayIcon& tray = *window->system_tray();
        QSignalSpy notes(&tray, &SystemTrayIcon::notified);

        tray.start_ftp_server();
        ASSERT_TRUE(ftp->is_running());
        ASSERT_EQ(notes.count(), 1);
        EXPECT_EQ(notes[0][1].toString(), "FTP 서버를 시작했습니다.");
        ServerTabPage* page = window->ftpTab;
        // The start itself ticks the box and writes the desktop entry. Both passes build on that
        // state, so the test ends here if either is missing.
        ASSERT_TRUE(page->auto_start_checkbox()->isChecked());
        ASSERT_TRUE(fs::exists(autostart_entry()));
        if (!ticked) {
            // With its signals blocked the box changes without the tab reacting, which leaves the
            // desktop entry in place. That gives the case wanted here: box unticked, entry still
            // there.
            const QSignalBlocker blocker(page->auto_start_checkbox());
            page->auto_start_checkbox()->setChecked(false);
        }

        tray.stop_ftp_server();

        EXPECT_FALSE(ftp->is_running());
        EXPECT_FALSE(page->auto_start_checkbox()->isChecked());
        // The box decides, not the file. Ticked, the stop removes the entry and clears the
        // setting; unticked, it leaves both as they were, hence !ticked in the two checks.
        EXPECT_EQ(fs::exists(autostart_entry()), !ticked);
        EXPECT_EQ(settings_file_json()["general"]["autostart"], !ticked);
        EXPECT_EQ(settings_file_json()["ftp"]["last_state"], false);
        ASSERT_EQ(notes.count(), 2);
        EXPECT_EQ(notes[1][1].toString(), "FTP 서버가 중지되었습니다.");
        EXPECT_EQ(visible_entries(tray), (std::vector<std::string>{"메인창열기", "FTP 서버 시작", "수신 기록 보기", "종료"}));
        // After the unticked pass the entry still exists and would leak into later tests. The
        // error code keeps a failed removal from throwing.
        std::error_code ec;
        fs::remove(autostart_entry(), ec);
    }
}

#ifdef ORVALIS_HAVE_SFTP
TEST_F(TrayWithRealTabs, SftpStartWithBlankCredentialsNotifiesTheError) {
    make_managers();
    settings->set_setting("sftp", "port", free_port());
    settings->set_setting("sftp", "username", "");
    settings->set_setting("sftp", "password", "");
    make_real_window();
    SystemTrayIcon& tray = *window->system_tray();
    QSignalSpy notes(&tray, &SystemTrayIcon::notified);

    tray.start_sftp_server();

    // The real tab refuses the blank user name and password, yet the tray has already switched to
    // the SFTP tab, and the refusal shows as a single notification with the same text as a failed
    // start.
    EXPECT_FALSE(sftp->is_running());
    EXPECT_EQ(window->customTabBar->currentIndex(), 2);
    ASSERT_EQ(notes.count(), 1);
    EXPECT_EQ(notes[0][1].toString(), "SFTP 서버 시작 중 오류가 발생했습니다.");
}
#endif

// ------------------------------------------------- window, exit, balloon

// "수신 기록 보기" opens the activity window, and brings the same one back.
TEST_F(TrayTest, ActivityEntryOpensTheActivityWindow) {
    make_managers();
    make_window();
    SystemTrayIcon& tray = *window->system_tray();
    ASSERT_NE(tray.activity_action, nullptr);
    EXPECT_EQ(tray.activity_action->text(), QStringLiteral("수신 기록 보기"));
    // The activity window is created on first use, so there is none before the entry is triggered.
    EXPECT_EQ(window->activity_window(), nullptr);
    tray.activity_action->trigger();
    QWidget* activity = window->activity_window();
    ASSERT_NE(activity, nullptr);
    EXPECT_TRUE(activity->isVisible());
    EXPECT_FALSE(window->isVisible()) << "the main window stays as it was";
    // Hidden, not destroyed, so the second trigger can be checked to show the very same object
    // again instead of building another.
    activity->hide();
    tray.activity_action->trigger();
    EXPECT_EQ(window->activity_window(), activity);
    EXPECT_TRUE(activity->isVisible());
}

TEST_F(TrayTest, DoubleClickOpensTheWindowASingleClickDoesNothing) {
    make_managers();
    make_window();
    SystemTrayIcon& tray = *window->system_tray();
    window->hide();
    emit tray.activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window->isVisible());
    emit tray.activated(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(window->isVisible());
    emit tray.activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());

    // The open entry must also restore a minimised window; showing it is not enough, since a
    // minimised window already counts as shown.
    window->showMinimized();
    tray.show_action->trigger();
    EXPECT_FALSE(window->isMinimized());
}

TEST_F(TrayTest, ExitStopsTheRunningServerAndQuits) {
    make_managers();
    make_window();
    SystemTrayIcon& tray = *window->system_tray();
    fake_running(*ftps);
    // Shown first, so that the invisible icon after the exit proves that the exit hid it.
    tray.show();

    tray.exit_action->trigger();

    EXPECT_FALSE(ftps->is_running());
    EXPECT_FALSE(tray.isVisible());
    EXPECT_EQ(quit_requests, 1);
    EXPECT_EQ(timers_of(2000), 1);
}

TEST_F(TrayTest, NotificationRepairsAnEmptyIconFirst) {
    make_managers();
    make_window();
    SystemTrayIcon& tray = *window->system_tray();
    tray.setIcon(QIcon());
    // The window icon belongs to the whole application. It is saved here and put back at the end,
    // so that later tests in this program don't inherit the repaired one.
    const QIcon app_icon = QApplication::windowIcon();
    // Emptied as well, so the tray can't simply borrow the application's icon; the repair has to
    // fill both.
    QApplication::setWindowIcon(QIcon());
    QSignalSpy notes(&tray, &SystemTrayIcon::notified);

    tray.showMessage("Orvalis Scan Utility", "hello");

    EXPECT_FALSE(tray.icon().isNull());
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    ASSERT_EQ(notes.count(), 1);
    EXPECT_EQ(notes[0][1].toString(), "hello");
    QApplication::setWindowIcon(app_icon);
}

// ---------------------------------------------------- arrival notices

// Announces receipts the way the servers do: through the tray's listener
// (which the entry gives the managers), from another thread; then delivers
// the queued signal.
void announce_from_a_server_thread(SystemTrayIcon& tray,
                                   const std::vector<std::pair<std::string, std::uint64_t>>& files) {
    const ReceiptListener listener = tray.receipt_listener();
    // Capturing by reference works because the thread is joined before this function returns. The
    // join also means that every file has been announced before the events are processed; without
    // that step the queued signals would not reach the tray.
    std::thread server([&] {
        for (const auto& [path, size] : files) listener(path, size);
    });
    server.join();
    QCoreApplication::processEvents();
}

TEST_F(TrayTest, ArrivalsCloseTogetherShareOneBalloon) {
    struct Case {
        const char* name;
        // Each step: files announced together, then whether the gathering
        // time passes before the next step.
        std::vector<std::vector<std::pair<std::string, std::uint64_t>>> steps;
        std::vector<std::string> balloons;
    };
    // Units change at 1024: 1258291 / 1048576 gives 1.2 MB, 1536 / 1024 gives 1.5 KB, and 512
    // stays in whole bytes. A burst names its first file and counts the others, so three files
    // read as one name and two more. The markers in "%2%1.pdf" must come out as written and not be
    // filled in as places for other values.
    const std::vector<Case> cases = {
        // The size keeps its unit on its line: a no-break space between them.
        {"one file", {{{"/recv/scan_0012.pdf", 1258291}}}, {"scan_0012.pdf (1.2\u00a0MB)"}},
        {"small file", {{{"/recv/a.txt", 512}}}, {"a.txt (512\u00a0B)"}},
        {"a burst of three",
         {{{"/recv/scan_0012.pdf", 1000}, {"/recv/scan_0013.pdf", 2000}, {"/recv/scan_0014.pdf", 3000}}},
         {"파일 3개 수신: scan_0012.pdf 외 2개"}},
        {"two apart", {{{"/recv/x.pdf", 2048}}, {{"/recv/y.pdf", 1536}}}, {"x.pdf (2.0\u00a0KB)", "y.pdf (1.5\u00a0KB)"}},
        {"a name with format markers", {{{"/recv/%2%1.pdf", 1}, {"/recv/b.pdf", 1}}}, {"파일 2개 수신: %2%1.pdf 외 1개"}},
    };
    make_managers();
    make_window();
    SystemTrayIcon& tray = *window->system_tray();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy notes(&tray, &SystemTrayIcon::notified);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            announce_from_a_server_thread(tray, c.steps[i]);
            // Before step i passes its gathering time, only the i earlier steps have shown a
            // balloon. For "two apart" that is 0, then 1, which shows that the second file starts
            // a gathering of its own.
            EXPECT_EQ(notes.count(), static_cast<int>(i));  // this step's balloon waits for the time to pass
            fire_timers(SystemTrayIcon::kArrivalGatherMs);
        }
        std::vector<std::string> shown;
        for (const auto& note : notes) {
            EXPECT_EQ(note[0].toString(), "스캔 파일 수신");
            shown.push_back(note[1].toString().toStdString());
        }
        EXPECT_EQ(shown, c.balloons);
    }
}

TEST_F(TrayTest, ClickingTheArrivalBalloonOpensItsFolder) {
    make_managers();
    make_window();
    SystemTrayIcon& tray = *window->system_tray();
    std::vector<QUrl> opened;
    // Stands in for the desktop's own opening of folders, so the test records the address and no
    // file manager starts.
    tray.folder_opener = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    const std::string folder = (root / "recv" / "jobs").string();
    announce_from_a_server_thread(tray, {{folder + "/scan.pdf", 10}});
    fire_timers(SystemTrayIcon::kArrivalGatherMs);
    emit tray.messageClicked();
    ASSERT_EQ(opened.size(), 1u);
    // The click leads to the folder that holds the file, not to the file itself:
    // ".../recv/jobs/scan.pdf" opens ".../recv/jobs".
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(folder)));
    // Another notification replaces the balloon: its click opens nothing.
    tray.showMessage("Orvalis Scan Utility", "FTP 서버가 중지되었습니다.");
    emit tray.messageClicked();
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(TrayTest, WithoutASystemTrayArrivalsShowNoBalloon) {
    tray_available = false;
    make_managers();
    make_window();
    QSignalSpy notes(window->system_tray(), &SystemTrayIcon::notified);
    announce_from_a_server_thread(*window->system_tray(), {{"/recv/scan.pdf", 10}});
    // No gathering timer was even started, so the arrival is dropped and not held back until a
    // tray exists.
    EXPECT_EQ(fire_timers(SystemTrayIcon::kArrivalGatherMs), 0);
    EXPECT_EQ(notes.count(), 0);
    // A tray that appears later shows the arrivals from then on.
    tray_available = true;
    announce_from_a_server_thread(*window->system_tray(), {{"/recv/later.pdf", 10}});
    EXPECT_EQ(fire_timers(SystemTrayIcon::kArrivalGatherMs), 1);
    ASSERT_EQ(notes.count(), 1);
    // The single name shows that scan.pdf from before was not counted; otherwise the text would
    // speak of two files. The comparison stops after the number, ahead of the no-break space and
    // the unit.
    EXPECT_TRUE(notes[0][1].toString().startsWith("later.pdf (10")) << notes[0][1].toString().toStdString();
}

}  // namespace
}  // namespace orvalis::test

ORVALIS_QT_TEST_MAIN
