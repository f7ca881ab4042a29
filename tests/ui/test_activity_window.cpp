// The activity window "수신 기록" on the offscreen platform: events reported
// on other threads reach its tables queued, newest first, each in its
// sentence; the device rows add up; the table keeps the last 1,000; copy
// gives the selected rows as text and save the run's log lines as the
// console got them; the printer settings panel shows what to type; every
// control has a name for screen readers and the cells read as shown.

#include "activity/event_journal.h"
#include "activity/event_text.h"
#include "log/log_ring.h"
#include "log/logger.h"
#include "platform/utf8_path.h"
#include "ui/activity_feed.h"
#include "ui/activity_models.h"
#include "ui/activity_window.h"
#include "ui/printer_settings_panel.h"

#include "../support/test_env.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace activity;

// The text is read as UTF-8, so the Korean sentences from describe() compare equal to what the
// tables show.
QString q(const std::string& text) { return QString::fromStdString(text); }

// Reports the events on a thread of its own, as a server would.
void report_from_another_thread(EventJournal& journal, const std::vector<ServerEvent>& events) {
    // The lambda may hold both arguments by reference because join() ends the thread before this
    // function returns. By then each event is in the journal, but its delivery to the tables is
    // still queued, so a test must call wait_until before it reads a cell.
    std::thread([&journal, &events] {
        for (const auto& e : events) journal.report(e);
    }).join();
}

// Lets the queued delivery run until `done`, for at most 20 s.
bool wait_until(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }

// Reads through the view's model, so no window has to be shown. A cell without display data gives
// an empty string, since toString() turns an invalid variant into one; the check for a device
// without a problem relies on that.
QString cell(const QTableView& view, int row, int column) {
    return view.model()->data(view.model()->index(row, column), Qt::DisplayRole).toString();
}

// Replaces the selection. The rows are selected in the order given, so {2, 0} selects the lower
// row first, which lets a test tell the table's order from the order of selection.
void select_rows(QTableView& view, std::initializer_list<int> rows) {
    view.clearSelection();
    // Select without Clear adds to what is selected already; with ClearAndSelect only the last row
    // of the list would remain.
    for (const int row : rows)
        view.selectionModel()->select(view.model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The whole file as bytes. A file that cannot be opened gives an empty string, just as an empty
// file does, so compare with text that is not empty.
std::string read_file(const fs::path& path) {
    // Binary mode keeps a CRLF visible on Windows; in text mode it would be read as LF and a wrong
    // line end would pass.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Grabs the widget into the folder that the build passes as ORVALIS_TEST_SHOT_DIR; the suffix of
// the name chooses the image format. It only expects success, so a failed save marks the test as
// failed and lets it run on.
void save_shot(QWidget& widget, const std::string& name) {
    const fs::path out = fs::path(ORVALIS_TEST_SHOT_DIR) / name;
    // The error is not looked at here: if the folder could not be made, the save below fails and
    // reports the path.
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    EXPECT_TRUE(widget.grab().save(QString::fromStdString(orvalis::platform::utf8_text(out)))) << out.string();
}

// Settings that differ by server type in what the panel must tell apart: SFTP is stopped, on port
// 2222 and has only a host key fingerprint; FTP and FTPS run on 2121, and only FTPS has a
// certificate fingerprint. Two addresses make the panel show both an address0 and an address1 row.
PrinterSettings fake_settings(ServerType server) {
    PrinterSettings s;
    s.server = server;
    s.running = server != ServerType::sftp;
    s.addresses = {"192.168.0.10", "10.0.0.5"};
    s.host_name = "OFFICE-PC";
    s.port = server == ServerType::sftp ? 2222 : 2121;
    s.user = "scan";
    s.password = "s3cret!";
    s.certificate_fingerprint = server == ServerType::ftps ? "AB:CD:EF:01" : "";
    s.host_key_fingerprint = server == ServerType::sftp ? "SHA256:abcDEF123" : "";
    return s;
}

// Each test gets a fresh fixture and with it an empty journal. Events go from the journal through
// the feed into the window's two tables. SetUp makes no window, because the hooks differ from test
// to test; each test calls make_window itself, before it uses events() or devices().
class ActivityWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folders are moved before a window exists, so whatever the window reads or writes in
        // a per-user folder lands below this temporary one.
        dir = testenv::make_temp_dir("orvalis-activity-window-");
        testenv::use_home(dir);
    }
    void TearDown() override {
        // The window was built on a reference to the feed, so it goes first. The folder is removed
        // last, and an error there does not fail the test.
        window.reset();
        feed.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // To make a second window in the same test, reset the window and then the feed first.
    // Assigning the new feed while the old window stands would destroy the feed which that window
    // was given. The journal stays, so the second window starts with the events reported so far.
    void make_window(ActivityWindowHooks hooks = {}) {
        feed = std::make_unique<ActivityFeed>(journal);
        window = std::make_unique<ActivityWindow>(*feed, std::move(hooks));
    }
    // Looks the view up through the current window at each call, so it stays right after a test
    // has replaced the window. It needs a window: before make_window the pointer is null.
    QTableView& events() { return *window->events_view(); }
    QTableView& devices() { return *window->devices_view(); }

    fs::path dir;
    // Declared before the feed and the window, so it is destroyed after them; the feed was built
    // on a reference to it.
    EventJournal journal;
    std::unique_ptr<ActivityFeed> feed;
    std::unique_ptr<ActivityWindow> window;
};

TEST_F(ActivityWindowTest, IsANormalResizableWindowInTheProgramsFont) {
    make_window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("수신 기록"));
    EXPECT_TRUE(window->isWindow());
    EXPECT_FALSE(window->windowFlags() & Qt::FramelessWindowHint);
    // A window of fixed size has equal minimum and maximum sizes, so a smaller minimum shows that
    // the user can resize it.
    EXPECT_LT(window->minimumSize().width(), window->maximumSize().width());
    // The test program's main sets the application font; the window must take that family over and
    // not choose its own.
    EXPECT_EQ(window->font().family(), QApplication::font().family());
    window->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(window->isVisible());
    // No larger than the screen leaves room for (offscreen: 800 x 600).
    const QSize room = window->screen()->availableGeometry().size();
    // open() has to fit the window to the screen, so the size is measured only after the window
    // was exposed.
    EXPECT_LE(window->width(), room.width());
    EXPECT_LE(window->height(), room.height());
}

// Each kind arrives from a server thread and shows its sentence; the newest
// is on top.
TEST_F(ActivityWindowTest, EventsOfEachKindAppearNewestFirstWithTheirSentence) {
    ActivityWindowHooks hooks;
    // With settings to show, the panel is filled in the screenshot taken at the end.
    hooks.printer_settings = [] { return std::optional<PrinterSettings>(fake_settings(ServerType::ftps)); };
    make_window(std::move(hooks));
    const std::vector<ServerEvent> reported = {
        make_event(ServerType::ftp, "", ServerStarted{2121}),
        make_event(ServerType::ftp, "192.168.0.50", Connected{}),
        make_event(ServerType::ftp, "192.168.0.50", LoginRefused{LoginRefusal::wrong_password, "scan", 0s}),
        make_event(ServerType::ftp, "192.168.0.50", LoggedIn{"scan", false}),
        make_event(ServerType::ftp, "192.168.0.50", FileReceived{"a.pdf", 1258291, 3000ms}),
        make_event(ServerType::ftp, "192.168.0.50", UploadCut{"b.pdf", 307200, "b.pdf.part"}),
        make_event(ServerType::ftp, "192.168.0.50", PathRefused{"/../etc"}),
        make_event(ServerType::ftps, "192.168.0.51", TlsFailed{TlsProblem::old_protocol, "TLS 1.0"}),
        make_event(ServerType::ftp, "192.168.0.50", DataConnectionTimeout{30s}),
        make_event(ServerType::ftp, "192.168.0.52", TooManyConnections{ConnectionLimit::per_address, 5}),
        make_event(ServerType::ftp, "192.168.0.50", Disconnected{}),
        make_event(ServerType::ftp, "", ServerStopped{}),
        make_event(ServerType::sftp, "", ServerStartFailed{"포트 22를 다른 프로그램이 쓰고 있습니다"}),
        make_event(ServerType::sftp, "", AddressChanged{"192.168.0.10", "192.168.0.23"}),
    };
    // One thread reports them all in sequence, so the order in the journal is fixed and each row
    // can be worked out from its index.
    report_from_another_thread(journal, reported);
    // An assertion and not an expectation: the checks below read fixed rows, which mean nothing
    // until all 14 events have arrived.
    ASSERT_TRUE(wait_until([&] { return events().model()->rowCount() == static_cast<int>(reported.size()); }));

    for (std::size_t i = 0; i < reported.size(); ++i) {
        // Newest first turns the order round: with 14 events, the first reported (i = 0) is in row
        // 13 and the last (i = 13) in row 0.
        const int row = static_cast<int>(reported.size() - 1 - i);
        const ServerEvent& e = reported[i];
        SCOPED_TRACE(describe(e));
        EXPECT_EQ(cell(events(), row, EventsModel::time_column), event_time_text(e));
        EXPECT_EQ(cell(events(), row, EventsModel::address_column), q(e.peer));
        EXPECT_EQ(cell(events(), row, EventsModel::server_column), QString::fromLatin1(server_display_name(e.server)));
        EXPECT_EQ(cell(events(), row, EventsModel::sentence_column), q(describe(e)));
        // The model gives a text colour only for a problem. For other events the variant is
        // invalid, which leaves the view's own colour in use.
        const QVariant colour =
            events().model()->data(events().model()->index(row, EventsModel::sentence_column), Qt::ForegroundRole);
        EXPECT_EQ(colour.isValid(), e.is_problem()) << "problems stand out, nothing else does";
    }
    // A few as the user reads them.
    EXPECT_EQ(cell(events(), 11, EventsModel::sentence_column),
              QStringLiteral("로그인 거부: 비밀번호가 틀립니다 (사용자 이름: scan)"));
    // Row 9 is reported[4]. 1258291 bytes are 1.2 MB, and over 3 s they make 419430 bytes a
    // second, which is 409.6 KB/s and is shown as 410.
    EXPECT_EQ(cell(events(), 9, EventsModel::sentence_column), QStringLiteral("파일 받음: a.pdf (1.2 MB, 3초, 410 KB/s)"));
    EXPECT_EQ(cell(events(), 6, EventsModel::sentence_column),
              QStringLiteral("TLS 연결 실패: 장치가 TLS 1.0만 지원합니다"));
    EXPECT_EQ(cell(events(), 0, EventsModel::sentence_column),
              QStringLiteral("PC 주소가 바뀜: 192.168.0.10 → 192.168.0.23"));

    // Later reports go on top of what is there.
    report_from_another_thread(journal, {make_event(ServerType::ftp, "192.168.0.50", Connected{})});
    // One row more than before, 15 in all; the event that was on top moves to row 1.
    ASSERT_TRUE(wait_until([&] { return events().model()->rowCount() == static_cast<int>(reported.size()) + 1; }));
    EXPECT_EQ(cell(events(), 0, EventsModel::sentence_column), QStringLiteral("연결됨"));
    EXPECT_EQ(cell(events(), 1, EventsModel::sentence_column), q(describe(reported.back())));
    window->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    save_shot(*window, "activity_window.png");
}

// The events table has a row for each event, the devices table one for each address, in the order
// in which the addresses first appeared.
TEST_F(ActivityWindowTest, DeviceRowsAddUp) {
    make_window();
    report_from_another_thread(journal, {
        make_event(ServerType::ftp, "192.168.0.50", Connected{}),
        make_event(ServerType::ftp, "192.168.0.50", FileReceived{"a.pdf", 1024, 1s}),
        make_event(ServerType::ftps, "192.168.0.51", TlsFailed{TlsProblem::ssl2_hello, ""}),
        make_event(ServerType::ftp, "192.168.0.50", FileReceived{"b.pdf", 512, 1s}),
        make_event(ServerType::ftp, "", ServerStopped{}),
    });
    // Five events make only two device rows, because ServerStopped has no address. The wait covers
    // both tables, so neither is read while it is half filled.
    ASSERT_TRUE(wait_until([&] { return devices().model()->rowCount() == 2 && events().model()->rowCount() == 5; }));
    EXPECT_EQ(cell(devices(), 0, DevicesModel::address_column), QStringLiteral("192.168.0.50"));
    EXPECT_EQ(cell(devices(), 0, DevicesModel::files_column), QStringLiteral("2"));
    // 1024 + 512 bytes = 1536, which is 1.5 KB.
    EXPECT_EQ(cell(devices(), 0, DevicesModel::bytes_column), QStringLiteral("1.5 KB"));
    EXPECT_EQ(cell(devices(), 0, DevicesModel::last_event_column), QStringLiteral("파일 받음: b.pdf (512 B, 1초, 512 B/s)"));
    EXPECT_EQ(cell(devices(), 0, DevicesModel::last_problem_column), QString());
    EXPECT_EQ(cell(devices(), 1, DevicesModel::address_column), QStringLiteral("192.168.0.51"));
    EXPECT_EQ(cell(devices(), 1, DevicesModel::files_column), QStringLiteral("0"));
    // Only the end of the cell is compared, from the space before the sentence onwards.
    EXPECT_TRUE(cell(devices(), 1, DevicesModel::last_problem_column)
                    .endsWith(QStringLiteral(" TLS 연결 실패: 장치가 오래된 SSL 2.0 방식으로 연결합니다")));

    // A selected device stays selected while its row and others change.
    select_rows(devices(), {1});
    // The three events change the table in three ways: the selected device gets a new last event,
    // a new address adds a row, and the first row's totals grow.
    report_from_another_thread(journal, {
        make_event(ServerType::ftps, "192.168.0.51", Disconnected{}),
        make_event(ServerType::ftp, "192.168.0.60", Connected{}),
        make_event(ServerType::ftp, "192.168.0.50", FileReceived{"c.pdf", 1048576, 2s}),
    });
    ASSERT_TRUE(wait_until([&] { return devices().model()->rowCount() == 3; }));
    // The third row comes from the second event, so it may be there before the third event is.
    // Waiting for the file count as well makes sure the last one was delivered.
    ASSERT_TRUE(wait_until([&] { return cell(devices(), 0, DevicesModel::files_column) == QStringLiteral("3"); }));
    // 1024 + 512 + 1048576 bytes = 1050112, which rounds to 1.0 MB.
    EXPECT_EQ(cell(devices(), 0, DevicesModel::bytes_column), QStringLiteral("1.0 MB"));
    // A disconnect is not a problem: it replaces the last event but must leave the last problem in
    // place.
    EXPECT_EQ(cell(devices(), 1, DevicesModel::last_event_column), QStringLiteral("연결 종료"));
    EXPECT_FALSE(cell(devices(), 1, DevicesModel::last_problem_column).isEmpty()) << "the last problem stays";
    EXPECT_EQ(cell(devices(), 2, DevicesModel::address_column), QStringLiteral("192.168.0.60"));
    const auto selected = devices().selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 1);
}

// The table keeps the last 1,000 events, for a window open during the
// burst and for one opened after it.
TEST_F(ActivityWindowTest, KeepsTheLastThousandEventsAndDropsTheOldest) {
    make_window();
    std::vector<ServerEvent> burst;
    // The bound is inclusive: f0 to f1000 are 1001 events, one more than the table keeps, so
    // exactly f0 has to go.
    for (int i = 0; i <= 1000; ++i)
        burst.push_back(make_event(ServerType::ftp, "10.0.0.7", FileReceived{"f" + std::to_string(i) + ".pdf", 1, 0ms}));
    report_from_another_thread(journal, burst);
    // The row count alone is not enough: it reaches 1000 with f999 already. The name in the top
    // row shows that the last event arrived too.
    ASSERT_TRUE(wait_until([&] { return feed && events().model()->rowCount() == 1000 &&
                                        cell(events(), 0, EventsModel::sentence_column).contains("f1000.pdf"); }));
    // Row r holds f(1000 - r), so the bottom row 999 holds f1.
    EXPECT_TRUE(cell(events(), 999, EventsModel::sentence_column).contains(QStringLiteral("f1.pdf ")));

    window.reset();
    feed.reset();
    make_window();
    // There is no wait here: a new window must show the journal's events as soon as it is made.
    ASSERT_EQ(events().model()->rowCount(), 1000);
    EXPECT_TRUE(cell(events(), 0, EventsModel::sentence_column).contains(QStringLiteral("f1000.pdf")));
    EXPECT_TRUE(cell(events(), 999, EventsModel::sentence_column).contains(QStringLiteral("f1.pdf ")));
    // The device's count is a running total and not a sum over the events kept, so it still
    // includes the dropped f0.
    EXPECT_EQ(cell(devices(), 0, DevicesModel::files_column), QStringLiteral("1001")) << "the device counts them all";

    report_from_another_thread(journal, {make_event(ServerType::ftp, "10.0.0.7", Connected{})});
    // The count stays at 1000 when a full table takes one more event, so only the top row can show
    // that it arrived.
    ASSERT_TRUE(wait_until([&] { return cell(events(), 0, EventsModel::sentence_column) == QStringLiteral("연결됨"); }));
    EXPECT_EQ(events().model()->rowCount(), 1000);
    // The new event pushed f1 out, and f2 is now the oldest.
    EXPECT_TRUE(cell(events(), 999, EventsModel::sentence_column).contains(QStringLiteral("f2.pdf ")));
}

TEST_F(ActivityWindowTest, CopiesTheSelectedRowsAsText) {
    make_window();
    const std::vector<ServerEvent> reported = {
        make_event(ServerType::ftp, "192.168.0.50", Connected{}),
        make_event(ServerType::ftp, "192.168.0.50", LoginRefused{LoginRefusal::unknown_user, "scanner", 0s}),
        make_event(ServerType::sftp, "192.168.0.51", FileReceived{"스캔.pdf", 2048, 1s}),
    };
    report_from_another_thread(journal, reported);
    ASSERT_TRUE(wait_until([&] { return events().model()->rowCount() == 3; }));
    // Emptied first, so that text left by an earlier copy cannot pass for this one.
    QApplication::clipboard()->clear();

    // The expected line for one event: time, address, server and sentence with a tab between them,
    // in the order of the table's columns.
    const auto line = [&](const ServerEvent& e) {
        return event_time_text(e) + '\t' + q(e.peer) + '\t' + QString::fromLatin1(server_display_name(e.server)) +
               '\t' + q(describe(e));
    };
    // Ctrl+C in the table, two rows apart: in the table's order.
    select_rows(events(), {2, 0});
    QTest::keyClick(&events(), Qt::Key_C, Qt::ControlModifier);
    // Row 0 holds the newest event, reported[2], and row 2 holds reported[0]. Row 2 was selected
    // first, yet row 0 must be copied first.
    EXPECT_EQ(QApplication::clipboard()->text(), line(reported[2]) + '\n' + line(reported[0]));
    EXPECT_EQ(window->status_label()->text(), QStringLiteral("2줄을 복사했습니다."));

    // The button copies from the table used last.
    select_rows(devices(), {0, 1});
    auto* button = window->findChild<QPushButton*>(QStringLiteral("copyButton"));
    ASSERT_NE(button, nullptr);
    window->show();
    window->activateWindow();
    // A widget has keyboard focus only in an active window, so the window is shown and activated
    // before the devices table is given the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    devices().setFocus();
    ASSERT_TRUE(wait_until([&] { return devices().hasFocus(); }));
    // click() triggers the button without moving the focus to it. The events table still has two
    // rows selected, so the row count alone would not show which table was copied.
    button->click();
    const QString copied = QApplication::clipboard()->text();
    const QStringList rows = copied.split('\n');
    ASSERT_EQ(rows.size(), 2) << copied.toStdString();
    // A devices line starts with the address, while an events line would start with the time; this
    // proves that the right table was copied.
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("192.168.0.50\t")));
    EXPECT_TRUE(rows[0].contains(QStringLiteral("로그인 거부: 사용자 이름이 틀립니다 (사용자 이름: scanner)")));
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("192.168.0.51\t")));
    // One file of 2048 bytes: the count 1 and then 2.0 KB, in neighbouring columns.
    EXPECT_TRUE(rows[1].contains(QStringLiteral("\t1\t2.0 KB\t")));

    // Nothing selected anywhere: nothing copied, and the user is told.
    devices().clearSelection();
    events().clearSelection();
    // A known text makes it visible if the button overwrites or clears the clipboard although no
    // row is selected.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    button->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(window->status_label()->text(), QStringLiteral("복사할 줄을 먼저 고르세요."));
}

// The run's log lines as the console got them: the password masked, one
// line each, UTF-8.
TEST_F(ActivityWindowTest, SavesTheRunsLogLinesToTheFileTheUserPicks) {
    // The Korean file name also checks that the path survives the way to QString and back as
    // UTF-8, whatever the system's narrow encoding is.
    const fs::path target = dir / testenv::path_of("기록.txt");
    QString asked_title;
    ActivityWindowHooks hooks;
    // Answers in place of the file dialog and keeps the title it was asked with, so that it can be
    // checked after the save.
    hooks.save_file_name = [&](QWidget*, const QString& title, const QString& suggested) {
        asked_title = title;
        EXPECT_TRUE(suggested.endsWith(QStringLiteral(".txt"))) << suggested.toStdString();
        return q(testenv::utf8(target));
    };
    make_window(std::move(hooks));
    get_logger("ftp_server")->info("PASS {} 로그인 시도 (사용자 scan)", mask_secret("hunter2"));
    // The name holds an escape character, which a terminal would act on; log_safe must turn it
    // into the visible text \x1B.
    get_logger("ftp_server")->info("STOR {}", log_safe("a\x1b[2J.pdf"));

    ASSERT_TRUE(window->save_log());
    // The expectation comes from the log ring itself, because the file must match it line for
    // line. It is read after the save, so save_log must not add a log line of its own, or the two
    // would differ.
    const std::vector<std::string> lines = recent_log_lines();
    EXPECT_EQ(asked_title, QStringLiteral("기록을 파일로 저장"));
    std::string expected;
    for (const auto& l : lines) expected += l + "\n";
    const std::string saved = read_file(target);
    EXPECT_EQ(saved, expected);
    EXPECT_NE(saved.find("PASS ******* 로그인 시도 (사용자 scan)"), std::string::npos);
    EXPECT_NE(saved.find("STOR a\\x1B[2J.pdf"), std::string::npos);
    EXPECT_EQ(saved.find("hunter2"), std::string::npos);
    EXPECT_TRUE(window->status_label()->text().startsWith(QStringLiteral("저장했습니다: ")));

    // Cancelled: nothing written, nothing said.
    ActivityWindowHooks cancelled;
    // An empty name is what the hook returns when the user cancels.
    cancelled.save_file_name = [](QWidget*, const QString&, const QString&) { return QString(); };
    // The window goes before the feed it uses. The new window starts with an empty status line, so
    // any text there later would come from the cancelled save.
    window.reset();
    feed.reset();
    make_window(std::move(cancelled));
    EXPECT_FALSE(window->save_log());
    EXPECT_TRUE(window->status_label()->text().isEmpty());
}

// A file that cannot be written: the window says so and why, an earlier file
// of that name stays, and the tables lose nothing.
TEST_F(ActivityWindowTest, AFailedSaveShowsWhyAndLosesNothing) {
    const fs::path folder_as_target = dir / "a folder";
    fs::create_directories(folder_as_target);
    // The file inside shows afterwards that the failed save neither removed nor replaced the
    // folder that stands where the log should go.
    std::ofstream(folder_as_target / "inside.txt") << "kept";
    // The parent folder is not made, so this save fails for another reason than the first.
    const fs::path missing_folder = dir / "missing" / "log.txt";
    QString target;
    ActivityWindowHooks hooks;
    // The hook holds the variable by reference and reads it at each save, so one window serves the
    // two bad targets and the good one.
    hooks.save_file_name = [&](QWidget*, const QString&, const QString&) { return target; };
    // Fixed lines in place of the run's log make the content of the saved file known exactly.
    hooks.log_lines = [] { return std::vector<std::string>{"line 1", "line 2"}; };
    make_window(std::move(hooks));
    report_from_another_thread(journal, {make_event(ServerType::ftp, "192.168.0.50", Connected{})});
    ASSERT_TRUE(wait_until([&] { return events().model()->rowCount() == 1; }));

    for (const fs::path& bad : {folder_as_target, missing_folder}) {
        SCOPED_TRACE(testenv::utf8(bad));
        target = q(testenv::utf8(bad));
        // Cleared for each target, so the message of the previous failure cannot satisfy the
        // check.
        window->status_label()->clear();
        EXPECT_FALSE(window->save_log());
        EXPECT_TRUE(window->status_label()->text().startsWith(QStringLiteral("저장하지 못했습니다: ")))
            << window->status_label()->text().toStdString();
        // More than five characters must follow the fixed opening, so the message has to go on to
        // give a reason.
        EXPECT_GT(window->status_label()->text().size(), QStringLiteral("저장하지 못했습니다: ").size() + 5);
        EXPECT_EQ(events().model()->rowCount(), 1);
    }
    EXPECT_TRUE(fs::is_directory(folder_as_target));
    EXPECT_EQ(read_file(folder_as_target / "inside.txt"), "kept");

    // The next save to a good place works.
    target = q(testenv::utf8(dir / "good.txt"));
    EXPECT_TRUE(window->save_log());
    // Each line ends in a line feed, the last one too.
    EXPECT_EQ(read_file(dir / "good.txt"), "line 1\nline 2\n");
}

TEST_F(ActivityWindowTest, ThePrinterSettingsPanelShowsWhatToTypeIntoThePrinter) {
    // Empty at first, which stands for no server to show. The hook returns its value at the time
    // of the call, so a change here reaches the panel only with the next refresh or open().
    std::optional<PrinterSettings> shown;
    ActivityWindowHooks hooks;
    hooks.printer_settings = [&] { return shown; };
    make_window(std::move(hooks));
    PrinterSettingsPanel& panel = *window->printer_panel();
    EXPECT_EQ(panel.title(), QStringLiteral("프린터 설정값"));
    const auto value = [&](const char* key) {
        QLineEdit* field = panel.value_field(QString::fromLatin1(key));
        return field ? field->text() : QStringLiteral("<none>");
    };
    // Clicks the copy button of a row and returns what reached the clipboard. The "-" is put there
    // first: if it comes back, the button copied nothing.
    const auto copy = [&](const char* key) {
        auto* button = panel.findChild<QPushButton*>(QStringLiteral("printerCopy_") + QString::fromLatin1(key));
        if (!button) return QStringLiteral("<no button>");
        QApplication::clipboard()->setText(QStringLiteral("-"));
        button->click();
        return QApplication::clipboard()->text();
    };
    // Found once and read after each refresh below, so the panel has to keep this label and only
    // change its text.
    const auto* header = panel.findChild<QLabel*>(QStringLiteral("printerSettingsHeader"));
    ASSERT_NE(header, nullptr);

    window->refresh_printer_settings();
    EXPECT_EQ(header->text(), QStringLiteral("보여 줄 서버가 없습니다."));
    EXPECT_EQ(panel.value_field(QStringLiteral("port")), nullptr);

    // What differs between the server types. A null pointer means that the panel must not have
    // that row at all.
    struct Case {
        ServerType server;
        const char* header;
        const char* transfer_mode;  // null: no such row
        const char* tls_mode;
        const char* fingerprint_key;
        const char* fingerprint;
    };
    const Case cases[] = {
        {ServerType::ftp, "FTP 서버 · 실행 중", "패시브 모드", nullptr, nullptr, nullptr},
        {ServerType::ftps, "FTPS 서버 · 실행 중", "패시브 모드", "명시적 TLS(FTPES)와 암시적 TLS 모두 됩니다",
         "certificate_fingerprint", "AB:CD:EF:01"},
        {ServerType::sftp, "SFTP 서버 · 중지됨 (시작하면 이 값으로 받습니다)", nullptr, nullptr, "host_key_fingerprint",
         "SHA256:abcDEF123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        shown = fake_settings(c.server);
        // The settings have to be in place before this call, because the panel reads them through
        // the hook only now.
        window->refresh_printer_settings();
        EXPECT_EQ(header->text(), QString::fromUtf8(c.header));
        EXPECT_EQ(value("address0"), QStringLiteral("192.168.0.10"));
        EXPECT_EQ(copy("address0"), QStringLiteral("192.168.0.10"));
        EXPECT_EQ(value("address1"), QStringLiteral("10.0.0.5"));
        EXPECT_EQ(copy("address1"), QStringLiteral("10.0.0.5"));
        EXPECT_EQ(value("host_name"), QStringLiteral("OFFICE-PC"));
        EXPECT_EQ(copy("host_name"), QStringLiteral("OFFICE-PC"));
        EXPECT_EQ(value("port"), QString::number(shown->port));
        EXPECT_EQ(copy("port"), QString::number(shown->port));
        EXPECT_EQ(value("user"), QStringLiteral("scan"));
        EXPECT_EQ(copy("user"), QStringLiteral("scan"));
        // The path is "/" for each server type; the settings hold no value for it.
        EXPECT_EQ(value("path"), QStringLiteral("/"));
        EXPECT_EQ(copy("path"), QStringLiteral("/"));
        // The status names the row copied last, here the path, so this check must directly follow
        // that copy.
        EXPECT_EQ(window->status_label()->text(), QStringLiteral("복사했습니다: 경로"));

        // The password: masked until asked for, copied as it is.
        QLineEdit* password = panel.value_field(QStringLiteral("password"));
        ASSERT_NE(password, nullptr);
        ASSERT_NE(panel.password_toggle(), nullptr);
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        // displayText() is what the user sees, with the mask applied, while text() would give the
        // password even when it is hidden.
        EXPECT_NE(password->displayText(), QStringLiteral("s3cret!"));
        // Copied while the field is still masked: the printer needs the password itself, not the
        // dots.
        EXPECT_EQ(copy("password"), QStringLiteral("s3cret!"));
        panel.password_toggle()->click();
        EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(password->displayText(), QStringLiteral("s3cret!"));
        EXPECT_EQ(panel.password_toggle()->text(), QStringLiteral("숨기기"));
        // Hides it again, so that the next server type starts with a masked field.
        panel.password_toggle()->click();
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);

        EXPECT_EQ(value("transfer_mode"), c.transfer_mode ? QString::fromUtf8(c.transfer_mode) : QStringLiteral("<none>"));
        EXPECT_EQ(value("tls_mode"), c.tls_mode ? QString::fromUtf8(c.tls_mode) : QStringLiteral("<none>"));
        for (const char* key : {"certificate_fingerprint", "host_key_fingerprint"}) {
            // FTP has a null key, so for it both fingerprint rows must be missing; FTPS and SFTP
            // each show only their own.
            const bool here = c.fingerprint_key && std::string(key) == c.fingerprint_key;
            EXPECT_EQ(value(key), here ? QString::fromLatin1(c.fingerprint) : QStringLiteral("<none>")) << key;
            if (here) {
                EXPECT_EQ(copy(key), QString::fromLatin1(c.fingerprint));
            }
        }
    }

    // Not made yet: said so, and nothing to copy.
    shown = fake_settings(ServerType::ftps);
    shown->certificate_fingerprint.clear();
    window->refresh_printer_settings();
    EXPECT_EQ(value("certificate_fingerprint"), QStringLiteral("아직 없음 (서버를 처음 시작할 때 만들어집니다)"));
    // The button is disabled so that the sentence standing in for the missing fingerprint cannot
    // be copied as a value.
    EXPECT_FALSE(panel.findChild<QPushButton*>(QStringLiteral("printerCopy_certificate_fingerprint"))->isEnabled());

    // FTP's anonymous mode, without an account and without any address.
    shown = fake_settings(ServerType::ftp);
    shown->anonymous = true;
    shown->user.clear();
    shown->password.clear();
    shown->addresses.clear();
    window->refresh_printer_settings();
    EXPECT_EQ(value("user"), QStringLiteral("anonymous"));
    // Without an address the row address0 stays and says why it is empty, and its copy button is
    // disabled.
    EXPECT_EQ(value("address0"), QStringLiteral("찾을 수 없음 (네트워크 연결을 확인하세요)"));
    EXPECT_FALSE(panel.findChild<QPushButton*>(QStringLiteral("printerCopy_address0"))->isEnabled());
    // There is no password to reveal in anonymous mode.
    EXPECT_FALSE(panel.password_toggle()->isEnabled());
    const auto* note = panel.findChild<QLabel*>(QStringLiteral("printerSettingsNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("익명 모드: 사용자 이름과 비밀번호는 아무것이나 됩니다."));
    // Opening the window reads the values anew.
    shown = fake_settings(ServerType::sftp);
    // No refresh call comes before this: the SFTP fingerprint can only appear if open() asks the
    // hook again.
    window->open();
    EXPECT_EQ(value("host_key_fingerprint"), QStringLiteral("SHA256:abcDEF123"));
}

// What screen readers and UI automation read: a name on every control, and
// the table cells as shown.
TEST_F(ActivityWindowTest, EveryControlHasANameAndTheCellsReadAsShown) {
    ActivityWindowHooks hooks;
    hooks.printer_settings = [] { return std::optional<PrinterSettings>(fake_settings(ServerType::ftps)); };
    make_window(std::move(hooks));
    window->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // A refused login from one address gives each table its first row, which the cell checks below
    // need.
    report_from_another_thread(journal, {make_event(ServerType::ftp, "192.168.0.50",
                                                    LoginRefused{LoginRefusal::wrong_password, "scan", 0s})});
    ASSERT_TRUE(wait_until([&] { return events().model()->rowCount() == 1 && devices().model()->rowCount() == 1; }));

    int controls = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Only buttons, text fields and tables are checked; findChildren also returns labels,
        // containers and the inner widgets of the views.
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QTableView*>(w))
            continue;
        ++controls;
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
    // Guards against a loop that found nothing: without it, a window with no controls would pass.
    EXPECT_GT(controls, 10);
    for (const char* name : {"copyButton", "saveLogButton"})
        EXPECT_NE(window->findChild<QPushButton*>(QString::fromLatin1(name)), nullptr) << name;

    // Switched on for the checks of the tables and off again after them, since the setting holds
    // for the whole test process.
    QAccessible::setActive(true);
    for (QTableView* view : {&events(), &devices()}) {
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->text(QAccessible::Name), view->accessibleName());
        ASSERT_NE(table->tableInterface(), nullptr);
        const int columns = view->model()->columnCount();
        for (int column = 0; column < columns; ++column) {
            QAccessibleInterface* c = table->tableInterface()->cellAt(0, column);
            ASSERT_NE(c, nullptr) << column;
            // A screen reader must get for each cell the same text that the table displays.
            EXPECT_EQ(c->text(QAccessible::Name), cell(*view, 0, column)) << view->objectName().toStdString() << column;
        }
    }
    QAccessible::setActive(false);
}

// Needs no window or feed: the model takes the journal's device list directly, on the test's own
// thread, so there is nothing to wait for.
TEST(RowsAsText, TabsBetweenColumnsAndOneLinePerRowInTheTablesOrder) {
    DevicesModel model;
    EventJournal journal;
    journal.report(make_event(ServerType::ftp, "10.0.0.1", Connected{}));
    // The name holds a real tab, the character that separates the columns.
    journal.report(make_event(ServerType::ftp, "10.0.0.2", FileReceived{"x\ty.pdf", 10, 0ms}));
    model.update(journal.devices());
    // The rows are given out of order and row 1 twice; the text must still have two lines, row 0
    // first.
    const QString text = rows_as_text(model, {1, 0, 1});
    const QStringList lines = text.split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("10.0.0.1\t")));
    // A tab from the device is escaped, so the columns stay apart.
    EXPECT_EQ(lines[1].split('\t').size(), DevicesModel::column_count);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("x\\ty.pdf")));
}

}  // namespace
}  // namespace orvalis::test
