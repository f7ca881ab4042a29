// The main window: widget tree and looks, the last-tab restore, the tab bar
// pinned to a running server, the status push and the title-bar texts,
// stop-all, the restore in startup mode, close, show, dragging and the quit
// sequence. Pages are scripted; the servers really listen on loopback.

#include "test_main_window_support.h"

#include "platform/utf8_path.h"
#include "ui/activity_window.h"
#include "ui/address_change_notice.h"
#include "ui/printer_settings_panel.h"
#include "ui/server_tab.h"

#include <QAbstractEventDispatcher>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

namespace orvalis::test {
namespace {

using MainWindowTest = WindowFixture;

// The search goes down through nested children by object name and gives null when nothing matches.
// Callers therefore check the result with ASSERT_NE before they use it, so that a renamed widget
// fails the test and does not crash it.
QWidget* child(QWidget* root, const char* name) { return root->findChild<QWidget*>(QString::fromLatin1(name)); }

// The most common colour of a picture (its background) and the largest
// lightness gap between that colour and any pixel (its text and lines).
struct Contrast {
    // Stays an invalid colour if the picture has no pixels, since contrast_of then finds nothing
    // to count.
    QColor background;
    int gap = 0;
};
// Works in two passes over a table of colours. Example: 900 white pixels (lightness 255), 80 grey
// ones (128) and 20 black ones (0) give a white background and a gap of max(0, 127, 255) = 255.
// Colours that differ by one step are counted apart, so the background is the most frequent exact
// colour.
Contrast contrast_of(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    Contrast c;
    // Starts at 0 so that the first colour counted wins at once. The comparison is strict and the
    // map is ordered by pixel value, so of two equally frequent colours the one with the lower
    // value stays.
    int best = 0;
    for (const auto& [rgb, n] : counts)
        if (n > best) best = n, c.background = QColor::fromRgb(rgb);
    // A second pass, because the gap is measured from the background, and that is known only when
    // the counts have all been compared.
    for (const auto& [rgb, n] : counts)
        c.gap = std::max(c.gap, std::abs(QColor::fromRgb(rgb).lightness() - c.background.lightness()));
    return c;
}

// Writes a picture for a person to look at. A failed save is reported with EXPECT, so the test
// goes on to its own checks.
void save_shot(const QImage& shot, const char* name) {
    const fs::path out = fs::path(ORVALIS_TEST_SHOT_DIR) / name;
    // QImage::save does not make folders, so the target folder has to exist first.
    fs::create_directories(out.parent_path());
    // QString::fromStdString reads its input as UTF-8, which is why the path is turned into UTF-8
    // text first.
    EXPECT_TRUE(shot.save(QString::fromStdString(orvalis::platform::utf8_text(out))));
}

// ------------------------------------------------------------ widget tree

TEST_F(MainWindowTest, WidgetTreeGeometryAndLooksWithAndWithoutImages) {
    // One run with the image files and one without. Most checks below compare a property with
    // c.images, so a single line covers both looks.
    struct Case {
        bool images;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.images ? "images present" : "images missing");
        // The old window goes before the resources and the managers are set up anew, and the next
        // window is made last, when both are in place.
        window.reset();
        use_resources(c.images);
        make_managers();
        make_window();
        MainWindow& w = *window;

        EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
        // Minimum and maximum are equal, which fixes the window's size. The height is the title
        // bar's 50 plus the content area's 348, so 398.
        EXPECT_EQ(w.minimumSize(), QSize(530, 398));
        EXPECT_EQ(w.maximumSize(), QSize(530, 398));
        EXPECT_EQ(w.dragPos, QPoint(0, 0));

        QWidget* container = child(&w, "MainContainer");
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(container->size(), QSize(530, 398));
        // The two backgrounds exclude each other: the border image with the pictures, plain white
        // without them.
        EXPECT_EQ(container->styleSheet().contains("border-image"), c.images);
        EXPECT_EQ(container->styleSheet().contains("background-color: white"), !c.images);

        ASSERT_NE(w.titleBar, nullptr);
        EXPECT_EQ(w.titleBar->objectName(), "TitleBar");
        EXPECT_EQ(w.titleBar->size(), QSize(530, 50));
        EXPECT_EQ(w.titleBar->parentWidget(), container);
        EXPECT_EQ(w.titleBar->titleLabel->text(), "Orvalis Scan Utility");
        EXPECT_TRUE(w.titleBar->statusLabel->text().isEmpty());
        EXPECT_TRUE(w.titleBar->statusLabel->isHidden());
        EXPECT_FALSE(w.titleBar->server_ever_started);
        // With images the buttons carry an icon and no text; without them the icon is null and a
        // drawn character stands in, as the two text checks after the loop show.
        for (QPushButton* b : {w.titleBar->minButton, w.titleBar->closeButton}) {
            EXPECT_EQ(b->size(), QSize(18, 18));
            EXPECT_EQ(b->icon().isNull(), !c.images);
            if (c.images) {
                EXPECT_EQ(b->iconSize(), QSize(16, 16));
            }
        }
        EXPECT_EQ(w.titleBar->minButton->text(), c.images ? "" : "─");
        EXPECT_EQ(w.titleBar->closeButton->text(), c.images ? "" : "✕");

        QWidget* content = child(&w, "ContentArea");
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->size(), QSize(530, 348));
        QWidget* tabs = child(&w, "TabContainer");
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->size(), QSize(510, 312));
        // With no layout on the container, its children keep the fixed geometries checked below,
        // and nothing moves them when sizes change.
        EXPECT_EQ(tabs->layout(), nullptr);
        QWidget* area = child(&w, "contentAreaWidget");
        ASSERT_NE(area, nullptr);
        // Starts at y 28 and is 284 high, so it ends at 312, the bottom of the container.
        EXPECT_EQ(area->geometry(), QRect(0, 28, 510, 284));
        EXPECT_EQ(area->styleSheet().contains("sbg.png"), c.images);
        QWidget* strip = child(&w, "tabBarStrip");
        ASSERT_NE(strip, nullptr);
        // Covers y 4 to 28, since 4 + 25 = 29 is the first row below it. The page area starts at
        // 28, so the two share one pixel row, and the stacking order decides which of them is seen
        // there.
        EXPECT_EQ(strip->geometry(), QRect(0, 4, 510, 25));
        // The strip lies above the page area.
        EXPECT_GT(tabs->children().indexOf(strip), tabs->children().indexOf(area));

        ASSERT_NE(w.customTabBar, nullptr);
        EXPECT_EQ(w.customTabBar->count(), 3);
        EXPECT_EQ(w.customTabBar->tabText(0), "FTP");
        EXPECT_EQ(w.customTabBar->tabText(1), "FTPS");
        EXPECT_EQ(w.customTabBar->tabText(2), "SFTP");
        EXPECT_FALSE(w.customTabBar->drawBase());
        EXPECT_FALSE(w.customTabBar->expanding());
        EXPECT_EQ(w.customTabBar->height(), 25);
        EXPECT_EQ(w.customTabBar->image_style(), c.images);
        EXPECT_EQ(w.customTabBar->styleSheet().contains("border-top-left-radius: 6px"), c.images);

        ASSERT_NE(w.contentStack, nullptr);
        ASSERT_EQ(w.contentStack->count(), 3);
        // The stack holds the pages in the order of the tabs. Code that uses a tab's index as a
        // page index depends on this.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(w.contentStack->widget(i), pages[i]->widget());

        QWidget* footer = child(&w, "footer");
        ASSERT_NE(footer, nullptr);
        EXPECT_EQ(footer->height(), 14);
        auto* version = w.findChild<QLabel*>("versionLabel");
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version->text(), "Ver.1.02");
        EXPECT_EQ(version->alignment(), Qt::AlignRight | Qt::AlignVCenter);
        auto* logo = w.findChild<QLabel*>("logoLabel");
        ASSERT_NE(logo, nullptr);
        EXPECT_EQ(logo->pixmap().isNull(), !c.images);

        EXPECT_EQ(w.windowIcon().isNull(), !c.images);
        ASSERT_NE(w.system_tray(), nullptr);
        // Both accessors have to give the same object, so that a state set through one is seen
        // through the other.
        EXPECT_EQ(w.tray_icon(), w.system_tray());
    }
}

// Draws the window once in each look, saves both pictures and checks a few things that a picture
// shows better than properties do: the fit of the tabs and the colour of the title bar.
TEST_F(MainWindowTest, ScreenshotsForBothLooks) {
    for (bool images : {true, false}) {
        window.reset();
        use_resources(images);
        make_managers();
        make_window();
        window->show();
        QApplication::processEvents();
        // All three tabs fit inside the bar.
        const QTabBar& bar = *window->customTabBar;
        // QRect::right() is the last column inside the rectangle, so being smaller than the width
        // means that the third tab ends within the bar. The first two lie to its left.
        EXPECT_LT(bar.tabRect(2).right(), bar.width())
            << "bar width " << bar.width() << ", size hint " << bar.sizeHint().width();
        const QImage shot = window->grab().toImage();
        EXPECT_EQ(shot.size(), QSize(530, 398));
        const fs::path out = fs::path(ORVALIS_TEST_SHOT_DIR) / (images ? "window_images.png" : "window_plain.png");
        fs::create_directories(out.parent_path());
        EXPECT_TRUE(shot.save(QString::fromStdString(orvalis::platform::utf8_text(out))));
        // The title bar's gradient ends in red on the right.
        const QColor right = shot.pixelColor(500, 5);
        // The pixel (500, 5) lies in the 50 pixel high title bar, just left of the close button (x
        // 502) and above it (y 16), so the bar's own background is measured. High red with low
        // green tells red from white, where both would be high.
        EXPECT_GT(right.red(), 180);
        EXPECT_LT(right.green(), 100);
    }
}

// Uses the real tabs, not the scripted pages, and a server that is really started through its tab,
// so the way from the tab to the title bar is covered as a whole.
TEST_F(MainWindowTest, RealTabsInThePagesAndTheRunningTitle) {
    make_managers();
    // A port that is free at this moment, since the server started below really listens on it.
    settings->set_setting("ftp", "port", free_port());
    settings->set_setting("ftp", "username", "");
    settings->set_setting("ftp", "password", "");
    auto hooks = recording_hooks();
    // Without this hook the window makes its own tabs; the recording hooks would otherwise supply
    // the scripted pages. The other hooks stay in use.
    hooks.make_tab = nullptr;
    make_window(real_tab_hooks(std::move(hooks)));
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(window->tab_page(i), nullptr);
        EXPECT_EQ(window->contentStack->widget(i), window->tab_page(i)->widget());
        EXPECT_NE(window->tab_page(i)->server_ip_label(), nullptr);
        EXPECT_NE(window->tab_page(i)->auto_start_checkbox(), nullptr);
        EXPECT_NE(window->tab_page(i)->startup_manager(), nullptr);
    }
    window->show();
    fire_timers(500);  // the restore check (normal start: nothing) and the address refresh
    EXPECT_EQ(window->ftpTab->server_ip_label()->text(), "192.168.0.77");

    // Starts through the window, as the restore at program start does. ASSERT, because the title
    // and the picture below mean nothing without a running server.
    ASSERT_TRUE(window->start_server_autorun(0));
    EXPECT_TRUE(ftp->is_running());
    EXPECT_EQ(window->titleBar->statusLabel->text(), "FTP 서버 실행중");
    EXPECT_TRUE(window->titleBar->statusLabel->isVisible());
    QApplication::processEvents();
    const QImage shot = window->grab().toImage();
    const fs::path out = fs::path(ORVALIS_TEST_SHOT_DIR) / "window_ftp_running.png";
    fs::create_directories(out.parent_path());
    EXPECT_TRUE(shot.save(QString::fromStdString(orvalis::platform::utf8_text(out))));

    // The tab bar stays on the running server's tab.
    window->customTabBar->setCurrentIndex(2);
    EXPECT_EQ(window->contentStack->currentIndex(), 0);
    // Nothing is named as the exception, so the FTP server is stopped too.
    window->stop_all_servers({});
    EXPECT_FALSE(ftp->is_running());
}

// The folder dialog opens over the tab that asks for it, and the fields'
// context menus over their fields; both must stay readable: a light
// background with dark text on it, not the window's transparent look.
TEST_F(MainWindowTest, FolderDialogAndContextMenusOverTheWindowAreReadable) {
    make_managers();
    auto hooks = recording_hooks();
    hooks.make_tab = nullptr;
    make_window(real_tab_hooks(std::move(hooks)));
    window->show();
    auto* tab = qobject_cast<ServerTab*>(window->ftpTab->widget());
    ASSERT_NE(tab, nullptr);

    // The program's dialog, built as QFileDialog::getExistingDirectory builds
    // it, with the parent the tab passes; shown without blocking.
    QWidget* dialog_parent = nullptr;
    // Filled inside the dialog hook and checked after the click has returned, because the dialog
    // is gone by then. A null picture there would mean that the hook was not called.
    QImage dialog_shot;
    // folder_dialog is a static member shared by the tabs. The replacement refers to local
    // variables of this test, so the old function is put back straight after the click.
    const auto saved_dialog = ServerTab::folder_dialog;
    ServerTab::folder_dialog = [&](QWidget* parent, const QString& title, const QString& start_dir) {
        dialog_parent = parent;
        QFileDialog dialog(parent, title, start_dir);
        dialog.setFileMode(QFileDialog::Directory);
        // Qt has to draw the dialog itself: a native one would not take the window's style sheet
        // and could not be grabbed as a widget.
        dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        dialog.resize(520, 360);
        dialog.show();
        QApplication::processEvents();
        dialog_shot = dialog.grab().toImage();
        return QString();
    };
    // click() runs the connected slot before it returns, so the hook has finished and its results
    // are ready on the next line.
    tab->findBtn->click();
    ServerTab::folder_dialog = saved_dialog;
    // A dialog takes over the style sheet of its parent, so the parent decides how it looks. With
    // another parent the picture would say nothing about the real case.
    EXPECT_EQ(dialog_parent, tab);
    ASSERT_FALSE(dialog_shot.isNull());
    save_shot(dialog_shot, "folder_dialog.png");

    // Some text, so that the menu's entries are enabled and drawn dark.
    tab->userInput->setText(QStringLiteral("scan"));
    tab->userInput->selectAll();
    // The caller owns this menu, hence the delete below. It is opened with popup(), which returns
    // at once; exec() would wait for a choice.
    QMenu* menu = tab->userInput->createStandardContextMenu();
    menu->popup(window->mapToGlobal(QPoint(100, 100)));
    QApplication::processEvents();
    const QImage menu_shot = menu->grab().toImage();
    save_shot(menu_shot, "context_menu.png");
    menu->close();
    delete menu;
    for (const auto& [name, shot] : {std::pair{"dialog", dialog_shot}, std::pair{"menu", menu_shot}}) {
        SCOPED_TRACE(name);
        const Contrast c = contrast_of(shot);
        // Lightness runs from 0 to 255. With a background above 170, a lighter text could differ
        // by 84 at most, so a gap above 120 can come only from something darker. The two limits
        // together thus demand dark on light, although the gap itself has no sign.
        EXPECT_GT(c.background.lightness(), 170) << c.background.name().toStdString();
        EXPECT_GT(c.gap, 120);
    }
}

// With the shipped faces registered as the entry registers them (the Medium
// face as the application font, the Bold face next to it), the bold texts of
// the title bar and the tabs are drawn with the shipped Bold face, not with
// another installed font.
TEST_F(MainWindowTest, BoldTextsUseTheShippedBoldFace) {
    const QString dir = QStringLiteral(ORVALIS_TEST_BUILD_DIR "/src/resources/");
    if (!QFileInfo::exists(dir + "NotoSansKR-Medium.ttf")) GTEST_SKIP() << "application font not built";
    // Gives an id for the family lookup below, or -1 if the file could not be loaded.
    const int medium = QFontDatabase::addApplicationFont(dir + "NotoSansKR-Medium.ttf");
    ASSERT_GE(medium, 0);
    ASSERT_GE(QFontDatabase::addApplicationFont(dir + "NotoSansKR-Bold.ttf"), 0);
    const QString family = QFontDatabase::applicationFontFamilies(medium).first();
    const QFont saved = QApplication::font();
    // Set before the window is made, so that its widgets start out from the shipped family.
    QApplication::setFont(QFont(family, 9));

    make_managers();
    auto hooks = recording_hooks();
    hooks.make_tab = nullptr;
    make_window(real_tab_hooks(std::move(hooks)));
    window->show();
    QApplication::processEvents();
    auto* tab = qobject_cast<ServerTab*>(window->ftpTab->widget());
    ASSERT_NE(tab, nullptr);
    for (QWidget* w : {static_cast<QWidget*>(window->titleBar->titleLabel), static_cast<QWidget*>(tab->serverIPLabel)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        // QFontInfo tells which font is really used after matching; the QFont would just repeat
        // what was asked for, even if another installed font had taken its place.
        const QFontInfo info(w->font());
        EXPECT_EQ(info.family(), family);
        EXPECT_EQ(info.styleName(), QStringLiteral("Bold"));
    }
    // The application font is global to the process, so it is put back for the tests that follow.
    QApplication::setFont(saved);
}

// --------------------------------------------------------- last tab restore

TEST_F(MainWindowTest, LastActiveTabOutsideZeroToTwoOpensTheFtpTab) {
    struct Case {
        const char* stored;  // JSON text
        int expected;
    };
    // Only a JSON integer from 0 to 2 counts. 3 and -1 are out of range; the string "1", 1.5, true
    // and null have the wrong type and are not converted, so they open tab 0 although some of them
    // look like 1.
    const Case cases[] = {{"2", 2}, {"1", 1}, {"0", 0}, {"3", 0}, {"-1", 0}, {"\"1\"", 0},
                          {"1.5", 0}, {"true", 0}, {"null", 0}};
    make_managers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The settings live on from case to case; the window alone is made anew, because it reads
        // the stored tab when it is built.
        window.reset();
        settings->set_setting("general", "last_active_tab", nlohmann::ordered_json::parse(c.stored));
        make_window();
        EXPECT_EQ(window->customTabBar->currentIndex(), c.expected);
        EXPECT_EQ(window->contentStack->currentIndex(), c.expected);
        // Opening on a valid stored tab must leave the stored value as it was. For the cases that
        // end on tab 0, what is stored afterwards is left open.
        if (c.expected > 0) {
            EXPECT_EQ(settings->get_setting("general", "last_active_tab"), c.expected);
        }
    }
}

TEST_F(MainWindowTest, TabChangeStoresTheIndexWithoutSaving) {
    make_managers();
    make_window();
    // Compared with the text after the switch: the new index is in the settings held in memory,
    // while the settings text stays the same. Contrast the switch to a running server's tab
    // further down, which does save.
    const std::string before = settings_text();
    window->customTabBar->setCurrentIndex(2);
    EXPECT_EQ(window->contentStack->currentIndex(), 2);
    EXPECT_EQ(settings->get_setting("general", "last_active_tab"), 2);
    EXPECT_EQ(settings_text(), before);
}

// -------------------------------------------------------------- pinning

TEST_F(MainWindowTest, RunningServerPinsTheTabBarToItsTab) {
    make_managers();
    // Starts as false because the switch to a running server's own tab turns it on. If a refused
    // switch took that path by mistake, the snapshots below would differ.
    settings->set_setting("general", "autostart", false);
    make_window();
    fake_running(*ftp);
    const auto before = settings->snapshot();

    for (int target : {1, 2}) {
        SCOPED_TRACE(target);
        window->customTabBar->setCurrentIndex(target);
        // The bar is set back to the server's tab within the same call, so bar and stack agree
        // again as soon as setCurrentIndex returns.
        EXPECT_EQ(window->customTabBar->currentIndex(), 0);
        EXPECT_EQ(window->contentStack->currentIndex(), 0);
        EXPECT_EQ(settings->snapshot(), before);
    }
}

TEST_F(MainWindowTest, SwitchToTheRunningServersTabTurnsAutostartOnAndSaves) {
    make_managers();
    settings->set_setting("general", "autostart", false);
    // Opens the window on FTPS, so that the later move to index 0 is a real change; QTabBar sends
    // no signal when the index stays the same.
    settings->set_setting("general", "last_active_tab", 1);
    make_window();
    ASSERT_EQ(window->customTabBar->currentIndex(), 1);
    fake_running(*ftp);  // running while another tab is shown, e.g. after the tray repair

    window->customTabBar->setCurrentIndex(0);
    EXPECT_EQ(window->contentStack->currentIndex(), 0);
    // Read from the file, not from memory, which shows that this switch was saved.
    EXPECT_EQ(settings_file_json()["general"]["autostart"], true);
    EXPECT_EQ(settings->get_setting("general", "last_active_tab"), 0);
}

TEST_F(MainWindowTest, RunningServerIndexFollowsTheManagers) {
    make_managers();
    make_window();
    EXPECT_FALSE(window->is_any_server_running());
    EXPECT_EQ(window->get_running_server_tab_index(), -1);
    fake_running(*ftps);
    EXPECT_TRUE(window->is_any_server_running());
    EXPECT_EQ(window->get_running_server_tab_index(), 1);
    // Stopped at the manager, without telling the window. The index must still be right, so it has
    // to be asked from the managers and not remembered.
    ftps->stop_server();
    EXPECT_EQ(window->get_running_server_tab_index(), -1);
}

// ---------------------------------------------------------- status push

TEST_F(MainWindowTest, TitleBarShowsNothingUntilAServerRanThenNamesTheCurrentTab) {
    // Without an SFTP manager the third tab has no server to report on, which is the last state
    // tried below.
    make_managers(/*with_sftp=*/false);
    make_window();
    CustomTitleBar& bar = *window->titleBar;

    // No server has run yet, so even a forced push leaves the label hidden. After the first start
    // the same stopped state is shown as text instead; server_ever_started makes the difference.
    window->on_server_status_changed();
    EXPECT_TRUE(bar.statusLabel->isHidden());

    fake_running(*ftp);
    window->on_server_status_changed();
    EXPECT_FALSE(bar.statusLabel->isHidden());
    EXPECT_EQ(bar.statusLabel->text(), "FTP 서버 실행중");
    EXPECT_TRUE(bar.server_ever_started);
    // Two pushes were made so far and two 100 ms timers wait. Running them must not change the
    // text that the push has already set.
    EXPECT_EQ(timers_of(100), 2);
    fire_timers(100);
    EXPECT_EQ(bar.statusLabel->text(), "FTP 서버 실행중");

    ftp->stop_server();
    window->on_server_status_changed();
    EXPECT_FALSE(bar.statusLabel->isHidden());
    EXPECT_EQ(bar.statusLabel->text(), "FTP 서버 중지됨");

    // A change of tab alone updates the text; no status push is needed. FTPS itself never ran
    // here: one start of any server is enough to show the label.
    window->customTabBar->setCurrentIndex(1);
    EXPECT_EQ(bar.statusLabel->text(), "FTPS 서버 중지됨");

    // No SFTP manager: the label hides on its tab.
    window->customTabBar->setCurrentIndex(2);
    EXPECT_TRUE(bar.statusLabel->isHidden());
    // "No manager" is a state of its own, apart from "stopped": the first hides the label, the
    // second names the server.
    EXPECT_EQ(window->get_current_server_status(), (ServerStatus{"SFTP", ServerRunFlag::no_manager}));
    EXPECT_TRUE(bar.server_ever_started);
}

// The pair is the current server's name and its run flag. update_status() compares it with the
// last one pushed and does nothing when they are equal, while on_server_status_changed() pushes
// without comparing.
TEST_F(MainWindowTest, StatusPushOnlyWhenThePairChanges) {
    make_managers();
    make_window();
    // The first push always goes through: nothing was pushed before.
    window->update_status();
    ASSERT_TRUE(window->last_server_status().has_value());
    // Counted after the first push, so the checks below are relative: +1 for the real change, +0
    // for the repeat, +2 after the forced push.
    const int before = pages[0]->control_updates;
    const QString tooltip = window->system_tray()->toolTip();

    window->update_status();
    EXPECT_EQ(pages[0]->control_updates, before);

    fake_running(*ftp);
    window->update_status();
    EXPECT_EQ(pages[0]->control_updates, before + 1);
    // A push reaches the three pages alike, not just the page of the server that changed.
    EXPECT_EQ(pages[1]->control_updates, pages[0]->control_updates);
    EXPECT_EQ(pages[2]->control_updates, pages[0]->control_updates);
    EXPECT_NE(window->system_tray()->toolTip(), tooltip);
    EXPECT_EQ(window->titleBar->statusLabel->text(), "FTP 서버 실행중");

    // Unchanged pair: nothing is touched, not even the title bar.
    window->titleBar->statusLabel->setText("marker");
    window->system_tray()->setToolTip("marker");
    window->update_status();
    EXPECT_EQ(pages[0]->control_updates, before + 1);
    EXPECT_EQ(window->titleBar->statusLabel->text(), "marker");
    EXPECT_EQ(window->system_tray()->toolTip(), "marker");

    // A forced push always goes through.
    window->on_server_status_changed();
    EXPECT_EQ(pages[0]->control_updates, before + 2);
    EXPECT_EQ(window->titleBar->statusLabel->text(), "FTP 서버 실행중");
    ftp->stop_server();
}

// ------------------------------------------------------------- stop all

TEST_F(MainWindowTest, StopAllServersStopsEveryOtherServer) {
    struct Case {
        const char* name;
        bool ftp_runs, ftps_runs;
        // The server to keep. An empty name keeps none, and the name of a server that is not
        // running changes nothing for the others.
        std::string except;
        bool ftp_after, ftps_after;
        bool waited;  // the 500 ms wait after stopping any
    };
    const Case cases[] = {
        {"only the excepted one runs", false, true, "ftps", false, true, false},
        {"nothing runs", false, false, "", false, false, false},
        {"other one stopped, excepted kept", true, true, "ftps", false, true, true},
        {"all stopped", true, true, "", false, false, true},
        {"except names a stopped server", true, false, "sftp", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        make_managers();
        make_window();
        // Emptied after the window is made, so that the list holds just the waits of
        // stop_all_servers.
        sleeps.clear();
        if (c.ftp_runs) fake_running(*ftp);
        if (c.ftps_runs) fake_running(*ftps);
        const int ftp_inputs = pages[0]->inputs_enabled;
        const int ftps_inputs = pages[1]->inputs_enabled;

        window->stop_all_servers(c.except);

        EXPECT_EQ(ftp->is_running(), c.ftp_after);
        EXPECT_EQ(ftps->is_running(), c.ftps_after);
        const bool waited = std::find(sleeps.begin(), sleeps.end(), 500) != sleeps.end();
        EXPECT_EQ(waited, c.waited);
        // With nothing to stop there is no wait of any length, so a start that finds the other
        // servers stopped is not delayed.
        if (!c.waited) {
            EXPECT_TRUE(sleeps.empty());
        }
        // The stopped servers' tabs are refreshed and unlocked, the others not.
        EXPECT_EQ(pages[0]->inputs_enabled - ftp_inputs, c.ftp_runs && !c.ftp_after ? 1 : 0);
        EXPECT_EQ(pages[1]->inputs_enabled - ftps_inputs, c.ftps_runs && !c.ftps_after ? 1 : 0);
        // In the rows that keep FTPS it is still running here and has to stop before the next row
        // replaces the managers.
        ftps->stop_server();
    }
}

// Goes through a real start instead of fake_running, because the stored run state is what is
// tested. Were it left true, the next start in startup mode would bring the server back.
TEST_F(MainWindowTest, StopAllClearsTheStoppedServersRunState) {
    make_managers();
    make_window();
    settings->set_setting("ftp", "enabled", true);
    // By the socket convention port 0 lets the system pick a free port.
    settings->set_setting("ftp", "port", 0);
    ASSERT_TRUE(ftp->start_server(false));
    // Makes sure that the flag was true in the file first; otherwise the false at the end would
    // prove nothing.
    ASSERT_EQ(settings_file_json()["ftp"]["last_state"], true);
    window->stop_all_servers("ftps");
    EXPECT_FALSE(ftp->is_running());
    EXPECT_EQ(settings_file_json()["ftp"]["last_state"], false);
}

// ------------------------------------------------------ restore at start

TEST_F(MainWindowTest, RestoreAtStartDecidesByTheLastActiveTabAlone) {
    // A server is restored if the program is in startup mode and the flag of the last active tab
    // is set. Example: last tab 0 with just the FTPS flag set starts nothing, since the flag
    // looked at is FTP's.
    struct Case {
        const char* name;
        bool startup;
        bool tray;
        int last_tab;
        bool ftp_flag, ftps_flag, sftp_flag;
        int started;  // page index started with the port check skipped, or -1
    };
    const Case cases[] = {
        {"FTPS restored hidden", true, true, 1, false, true, false, 1},
        {"flag of another tab ignored", true, true, 0, false, true, false, -1},
        {"SFTP restored", true, true, 2, true, false, true, 2},
        {"FTP restored", true, true, 0, true, false, false, 0},
        {"no flag", true, true, 0, false, false, false, -1},
        {"normal start restores nothing", false, true, 0, true, false, false, -1},
        {"no tray: restored minimised", true, false, 1, false, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        make_managers();
        startup_mode = c.startup;
        // Set before the window is made and left alone until the timer has run, so the window sees
        // one tray state throughout the case.
        tray_available = c.tray;
        settings->set_setting("general", "last_active_tab", c.last_tab);
        settings->set_setting("ftp", "last_state", c.ftp_flag);
        settings->set_setting("ftps", "last_state", c.ftps_flag);
        settings->set_setting("sftp", "last_state", c.sftp_flag);
        // Emptied before the window is made, so the one 500 ms timer found below is the restore
        // check armed by the window itself.
        timers.clear();
        make_window();
        // The pages get their scripts after the window is made but before the timer fires, so the
        // restore already finds a start that succeeds.
        for (ScriptedPage* p : pages) p->on_start = [] { return true; };
        ASSERT_EQ(timers_of(500), 1);
        // A normal start shows the window, which adds the address refresh.
        if (!c.startup) window->show();
        fire_timers(500);

        for (int i = 0; i < 3; ++i) {
            if (i == c.started) {
                // A list with a single true says two things: the page was started once, and with
                // the port check skipped.
                EXPECT_EQ(pages[i]->start_calls, std::vector<bool>{true}) << i;
            } else {
                EXPECT_TRUE(pages[i]->start_calls.empty()) << i;
            }
        }
        if (!c.startup) {
            EXPECT_TRUE(window->isVisible());
        } else if (c.tray) {
            EXPECT_FALSE(window->isVisible());
        } else {
            // Without a tray a hidden window could not be reached, so it is minimised. Qt counts a
            // minimised window as visible, which is why both checks hold together.
            EXPECT_TRUE(window->isMinimized());
            EXPECT_TRUE(window->isVisible());
        }
        window->hide();
    }
}

// The caller gets a plain yes or no: the tab's own result, false for an exception thrown by the
// tab, and false for an index outside 0 to 2.
TEST_F(MainWindowTest, AutorunStartReportsTheTabsResult) {
    make_managers();
    make_window();
    pages[1]->on_start = [] { return true; };
    pages[2]->on_start = [] { return false; };
    // The return type has to be written out, because a lambda that only throws would be deduced as
    // returning void.
    pages[0]->on_start = []() -> bool { throw std::runtime_error("boom"); };
    EXPECT_TRUE(window->start_server_autorun(1));
    EXPECT_FALSE(window->start_server_autorun(2));
    EXPECT_FALSE(window->start_server_autorun(0));
    EXPECT_FALSE(window->start_server_autorun(3));
    EXPECT_FALSE(window->start_server_autorun(-1));
    EXPECT_EQ(pages[1]->start_calls, std::vector<bool>{true});
}

// ------------------------------------------------------ close, show, drag

TEST_F(MainWindowTest, CloseHidesToTheTrayOrEndsTheProgramWithoutOne) {
    // Whether there is a tray counts at the moment of the close: a panel
    // that starts after the program (log-on) gives it one later, and a tray
    // host that dies takes it away.
    struct Case {
        const char* name;
        bool tray_at_start;
        bool tray_at_close;
    };
    const Case cases[] = {
        {"tray", true, true},
        {"no tray", false, false},
        {"tray came after the start", false, true},
        {"tray went after the start", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        make_managers();
        quit_requests = 0;
        timers.clear();
        tray_available = c.tray_at_start;
        make_window();
        // Changed after the window is made. In the two rows where start and close differ, a window
        // that remembered the state from its start would take the wrong branch.
        tray_available = c.tray_at_close;
        EXPECT_EQ(window->has_system_tray(), c.tray_at_close);
        window->show();
        fake_running(*ftp);
        settings->set_setting("ftp", "last_state", true);
        // Attached just before the click, so that notes sent while the window was made or shown
        // are not counted.
        QSignalSpy notes(window->system_tray(), &SystemTrayIcon::notified);

        window->titleBar->closeButton->click();

        EXPECT_FALSE(window->isVisible());
        if (c.tray_at_close) {
            EXPECT_TRUE(ftp->is_running());
            EXPECT_TRUE(settings->get_bool("ftp", "last_state", false));
            ASSERT_EQ(notes.count(), 1);
            EXPECT_EQ(notes[0][0].toString(), "Orvalis Scan Utility");
            EXPECT_EQ(notes[0][1].toString(), "프로그램이 시스템 트레이로 최소화되었습니다.");
            EXPECT_EQ(quit_requests, 0);
            // Closing to the tray leaves the server running, so the test has to stop it before the
            // next row.
            ftp->stop_server();
        } else {
            // The quit sequence of the tray's "종료": servers stopped, run
            // state cleared, the event loop asked to end, the watchdog armed.
            EXPECT_FALSE(ftp->is_running());
            // The default given is the opposite of what is expected, here and in the tray branch.
            // If the key were absent, the check would fail instead of passing by accident.
            EXPECT_FALSE(settings->get_bool("ftp", "last_state", true));
            EXPECT_EQ(notes.count(), 0);
            EXPECT_EQ(quit_requests, 1);
            // This is the watchdog of the quit sequence; the quit test below lets it fire.
            EXPECT_EQ(timers_of(2000), 1);
        }
    }
}

TEST_F(MainWindowTest, TheTrayIconAndAHiddenWindowFollowATrayThatComesOrGoes) {
    struct Case {
        const char* name;
        bool window_hidden;
    };
    for (const Case& c : {Case{"hidden window", true}, Case{"window on screen", false}}) {
        SCOPED_TRACE(c.name);
        window.reset();
        make_managers();
        tray_available = true;
        make_window();
        SystemTrayIcon& tray = *window->system_tray();
        window->show();
        // A tray is available here, so close() hides the window and does not end the program.
        if (c.window_hidden) window->close();
        ASSERT_EQ(window->isVisible(), !c.window_hidden);

        // The tray host goes: the icon goes with it, and a hidden window
        // comes back, since nothing else could bring it back.
        tray_available = false;
        window->on_tray_availability_changed();
        EXPECT_FALSE(tray.isVisible());
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
        // Nothing more happens while nothing changes.
        window->hide();
        window->on_tray_availability_changed();
        EXPECT_FALSE(window->isVisible());

        // A tray comes (again): the icon shows, the window stays as it is.
        tray_available = true;
        window->on_tray_availability_changed();
        EXPECT_TRUE(tray.isVisible());
        EXPECT_FALSE(window->isVisible());
    }
}

// The result tells the caller whether the window was brought forward. With a tray it is false and
// the window keeps its state; without one it is true, whatever state the window was in.
TEST_F(MainWindowTest, ASecondStartBringsTheWindowForwardOnlyWithoutATray) {
    struct Case {
        const char* name;
        bool tray;
        const char* state;  // "hidden", "minimised" or "shown"
        bool forward;
    };
    const Case cases[] = {
        {"tray, window hidden in it", true, "hidden", false},
        {"tray, window shown", true, "shown", false},
        {"no tray, window minimised (startup mode)", false, "minimised", true},
        {"no tray, window hidden", false, "hidden", true},
        {"no tray, window shown", false, "shown", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        make_managers();
        tray_available = c.tray;
        make_window();
        const std::string state = c.state;
        // "hidden" needs no call, since a newly made window has not been shown yet.
        if (state == "minimised") window->showMinimized();
        else if (state == "shown") window->show();
        const bool visible = window->isVisible();
        const bool minimised = window->isMinimized();

        EXPECT_EQ(window->on_second_start(), c.forward);
        if (c.forward) {
            EXPECT_TRUE(window->isVisible());
            EXPECT_FALSE(window->isMinimized());
        } else {
            EXPECT_EQ(window->isVisible(), visible);
            EXPECT_EQ(window->isMinimized(), minimised);
        }
        window->hide();
    }
}

TEST_F(MainWindowTest, NativeEventsThatMayAnnounceATrayLeadToOneCheck) {
    make_managers();
    auto hooks = recording_hooks();
    int checks = 0;
    // Counts the queries as well as answering them, so the test can tell one check from two or
    // none, which the icon's state alone would not show.
    hooks.tray_available = [&] {
        ++checks;
        return tray_available;
    };
    // The window starts without a tray and with its icon hidden, so the first row has a definite
    // state to change.
    tray_available = false;
    make_window(std::move(hooks));
    SystemTrayIcon& tray = *window->system_tray();
    tray.hide();
    struct Case {
        const char* name;
        QByteArray type;
        unsigned char code;
        bool checked;
    };
    // X11 event codes: 33 ClientMessage (a new tray's MANAGER message comes
    // as a sent event: the top bit set), 17 DestroyNotify (the tray window
    // gone), 12 Expose.
    const Case cases[] = {
        {"a tray announces itself", "xcb_generic_event_t", 33 | 0x80, true},
        {"a window went away", "xcb_generic_event_t", 17, true},
        {"any other X event", "xcb_generic_event_t", 12, false},
        {"not an X event", "windows_generic_MSG", 33, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool before = tray.isVisible();
        // The answer is set to the opposite of what the icon shows, so a check that is made must
        // turn the icon over. First row: icon hidden, tray said to be there, one check, icon
        // shown. Third row: the same start, but no check, so the icon stays hidden.
        tray_available = !before;
        checks = 0;
        // An X event starts with its code in the first byte; the other 31 bytes are zero. For a
        // sent ClientMessage that byte is 33 + 128 = 161, so the top bit has to be masked off
        // before the code is compared.
        unsigned char event[32] = {c.code};
        qintptr result = 0;
        // Two hints in one turn of the event loop lead to one check, made
        // once Qt has handled the events.
        for (int i = 0; i < 2; ++i)
            EXPECT_FALSE(QAbstractEventDispatcher::instance()->filterNativeEvent(c.type, event, &result));
        // Still 0 here: the filter merely schedules the check, and returning false it lets the
        // event go on to Qt. The check runs in processEvents() below.
        EXPECT_EQ(checks, 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(checks, c.checked ? 1 : 0);
        EXPECT_EQ(tray.isVisible(), c.checked ? !before : before);
        // A check missed leaves the window with the old state: so is the tray.
        tray_available = tray.isVisible();
    }
}

TEST_F(MainWindowTest, TheRealTrayCheckDecidesWithoutAHook) {
    make_managers();
    auto hooks = recording_hooks();
    hooks.tray_available = nullptr;
    make_window(std::move(hooks));
    // Compared with Qt's own answer and not with a fixed value, since the result depends on the
    // desktop the test runs on.
    EXPECT_EQ(window->has_system_tray(), QSystemTrayIcon::isSystemTrayAvailable());
}

TEST_F(MainWindowTest, EveryShowRefreshesTheAddressesAfterHalfASecond) {
    make_managers();
    make_window();
    // Making the window has armed a 500 ms timer of its own for the restore check, which would
    // otherwise be counted with the refresh.
    timers.clear();
    window->show();
    ASSERT_EQ(timers_of(500), 1);
    // The old text is still there right after the show; the address is read when the timer fires.
    EXPECT_EQ(pages[0]->ip_label->text(), "-");
    fire_timers(500);
    for (ScriptedPage* p : pages) EXPECT_EQ(p->ip_label->text(), "192.168.0.77");

    window->hide();
    window->show();
    // The first timer has fired and is no longer counted, so this one belongs to the second show.
    EXPECT_EQ(timers_of(500), 1);
}

TEST_F(MainWindowTest, MinimiseButtonMinimises) {
    make_managers();
    make_window();
    window->show();
    window->titleBar->minButton->click();
    EXPECT_TRUE(window->isMinimized());
}

TEST_F(MainWindowTest, DraggingByTheTitleBarOrTheWindowMovesIt) {
    make_managers();
    make_window();
    // Example for the first round, from (100, 100): the press at (120, 110) gives an offset of
    // (20, 10); the pointer moves by (35, 25) to (155, 135), and less the offset the window lands
    // at (135, 125). The second round starts from there.
    window->move(100, 100);
    window->show();
    for (QWidget* target : {static_cast<QWidget*>(window->titleBar), static_cast<QWidget*>(window.get())}) {
        SCOPED_TRACE(target->objectName().toStdString());
        const QPoint start = window->frameGeometry().topLeft();
        const QPoint grab = start + QPoint(20, 10);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 10), QPointF(20, 10), QPointF(grab), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        // The offset is the global pointer position less the window's top left corner. It stays
        // the same during the drag, so the window keeps its place under the pointer.
        EXPECT_EQ(window->dragPos, QPoint(20, 10));
        EXPECT_TRUE(press.isAccepted());

        const QPoint to = grab + QPoint(35, 25);
        // A move event names no button that caused it (NoButton); the held left button is in the
        // next argument, and that is the one the drag has to look at.
        QMouseEvent move(QEvent::MouseMove, QPointF(55, 35), QPointF(55, 35), QPointF(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        EXPECT_EQ(window->pos(), to - QPoint(20, 10));

        // Without the left button held nothing moves.
        const QPoint here = window->pos();
        // The pointer moves on by (50, 50) with no button held, while dragPos still holds the
        // offset of the last drag. The offset alone must not be enough to move the window.
        QMouseEvent hover(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), QPointF(to + QPoint(50, 50)),
                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &hover);
        EXPECT_EQ(window->pos(), here);
    }
}

// ------------------------------------------------------------------ quit

TEST_F(MainWindowTest, QuitStopsTheRunningServerClearsItsRunStateAndArmsTheWatchdog) {
    make_managers();
    make_window();
    settings->set_setting("ftp", "enabled", true);
    settings->set_setting("ftp", "port", 0);
    ASSERT_TRUE(ftp->start_server(false));
    ASSERT_EQ(settings_file_json()["ftp"]["last_state"], true);
    // Shown first, so that the check for a hidden icon after the quit has something to prove.
    window->system_tray()->show();
    // Both lists are emptied here so that waits and timers from the start of the server are not
    // taken for those of the quit.
    sleeps.clear();
    timers.clear();

    window->quit_application();

    EXPECT_FALSE(ftp->is_running());
    EXPECT_EQ(settings_file_json()["ftp"]["last_state"], false);
    EXPECT_FALSE(window->system_tray()->isVisible());
    EXPECT_EQ(quit_requests, 1);
    // Stop-all's 500 ms, then the quit sequence's 200 ms and 500 ms.
    ASSERT_GE(sleeps.size(), 3u);
    // Looks at the last three waits alone, so further ones before them do no harm. The size check
    // above keeps end() - 3 inside the list.
    EXPECT_EQ(std::vector<int>(sleeps.end() - 3, sleeps.end()), (std::vector<int>{500, 200, 500}));
    ASSERT_EQ(timers_of(2000), 1);
    // Arming the watchdog does not end anything yet. It forces the exit only if the program is
    // still there after 2000 ms, which firing the timer by hand stands for.
    EXPECT_EQ(forced_exits, 0);
    fire_timers(2000);
    EXPECT_EQ(forced_exits, 1);
}

// ------------------------------------------------------------ activity window

// "기록" sits between the status text and the minimise button, which stay
// where they were: at the right end, in the layout's margins and spacing.
TEST_F(MainWindowTest, TitleBarRecordButtonOpensTheActivityWindowWithoutMovingTheOtherControls) {
    make_managers();
    make_window();
    window->show();
    // The layout places the controls when the window is shown, so their positions are read only
    // after that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    CustomTitleBar& bar = *window->titleBar;
    ASSERT_NE(bar.activityButton, nullptr);
    EXPECT_EQ(bar.activityButton->text(), QStringLiteral("기록"));
    EXPECT_EQ(bar.activityButton->accessibleName(), QStringLiteral("수신 기록 보기"));
    // Counted from the right: 530 less the margin of 10 and the width of 18 gives x 502. An 18
    // pixel button centred in the 50 pixel bar starts at (50 - 18) / 2 = 16.
    EXPECT_EQ(bar.closeButton->geometry(), QRect(530 - 10 - 18, 16, 18, 18));
    // A spacing of 5 and another 18 further left: 502 - 5 - 18 = 479.
    EXPECT_EQ(bar.minButton->geometry(), QRect(530 - 10 - 18 - 5 - 18, 16, 18, 18));
    EXPECT_LT(bar.activityButton->geometry().right(), bar.minButton->geometry().left());
    EXPECT_GT(bar.activityButton->geometry().left(), bar.titleLabel->geometry().right() + 50);
    save_shot(bar.grab().toImage(), "title_bar_with_record_button.png");

    EXPECT_EQ(window->activity_window(), nullptr) << "made when first asked for";
    bar.activityButton->click();
    ActivityWindow* activity = window->activity_window();
    ASSERT_NE(activity, nullptr);
    EXPECT_TRUE(activity->isVisible());
    EXPECT_EQ(activity->windowTitle(), QStringLiteral("수신 기록"));
    EXPECT_FALSE(activity->windowFlags() & Qt::FramelessWindowHint);
    // Minimised, not closed, so the next click has to restore the existing window and not just
    // show it.
    activity->showMinimized();
    bar.activityButton->click();
    EXPECT_EQ(window->activity_window(), activity) << "the same window comes back";
    EXPECT_TRUE(activity->isVisible());
    EXPECT_FALSE(activity->isMinimized());
}

// The panel shows the running server, else the current tab's, and follows
// the status pushes.
TEST_F(MainWindowTest, PrinterSettingsAreTheRunningServersOrTheCurrentTabs) {
    make_managers(/*with_sftp=*/false);
    settings->set_setting("ftp", "port", 2121);
    settings->set_setting("ftp", "username", "scan");
    settings->set_setting("ftps", "port", 990);
    make_window();
    pages[0]->ip_label->setText("192.168.0.77");

    // An optional: it is empty when the chosen tab has no manager, as the SFTP tab shows below.
    std::optional<PrinterSettings> shown = window->printer_settings();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->server, activity::ServerType::ftp);
    EXPECT_FALSE(shown->running);
    EXPECT_EQ(shown->port, 2121);
    EXPECT_EQ(shown->user, "scan");
    ASSERT_FALSE(shown->addresses.empty());
    // The same address as the label of the FTP page set above; the order matters, as the first
    // entry is the one checked.
    EXPECT_EQ(shown->addresses.front(), "192.168.0.77");

    window->customTabBar->setCurrentIndex(1);
    shown = window->printer_settings();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->server, activity::ServerType::ftps);
    EXPECT_EQ(shown->port, 990);
    window->customTabBar->setCurrentIndex(2);
    EXPECT_FALSE(window->printer_settings()) << "no SFTP manager";

    window->customTabBar->setCurrentIndex(0);
    window->open_activity_window();
    // The label is looked up once and read again after each push, so the panel has to update its
    // header in place and not build a new one.
    const auto* header = window->activity_window()->printer_panel()->findChild<QLabel*>("printerSettingsHeader");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), QStringLiteral("FTP 서버 · 중지됨 (시작하면 이 값으로 받습니다)"));
    fake_running(*ftp);
    window->on_server_status_changed();
    EXPECT_EQ(header->text(), QStringLiteral("FTP 서버 · 실행 중"));
    ftp->stop_server();
    window->on_server_status_changed();
    EXPECT_EQ(header->text(), QStringLiteral("FTP 서버 · 중지됨 (시작하면 이 값으로 받습니다)"));
}

// The address watch runs while a server runs, from the tab's address; a
// change reaches the tray, every tab's label and the activity window.
TEST_F(MainWindowTest, AddressWatchRunsWithTheServerAndTellsOfAChange) {
    // The watcher may read from a thread of its own while the test sets a new value, so both go
    // through the mutex.
    struct Address {
        std::mutex mutex;
        std::string value = "192.168.0.77";
        std::string read() {
            std::lock_guard lock(mutex);
            return value;
        }
        void set(std::string v) {
            std::lock_guard lock(mutex);
            value = std::move(v);
        }
    } address;
    MainWindowHooks hooks = recording_hooks();
    AddressWatcher::Options watch;
    // No delays and a poll every millisecond, so the change is noticed quickly.
    watch.timing = AddressWatchTiming{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                      std::chrono::milliseconds(1)};
    watch.source = [&address] { return address.read(); };
    // Gives no notifier and says why, so the watcher has to find the change by reading the source.
    watch.notifier = [](platform::AddressChangeNotifier::Callback, std::string& error)
        -> std::unique_ptr<platform::AddressChangeNotifier> {
        error = "none in this test";
        return nullptr;
    };
    hooks.address_watch = watch;
    make_managers(/*with_sftp=*/false);
    make_window(std::move(hooks));
    // The labels have to hold the starting address before the server starts, because the watch
    // takes it from the tab; it is the "old" address in the notice below.
    for (ScriptedPage* page : pages) page->ip_label->setText("192.168.0.77");
    QSignalSpy notices(window->system_tray(), &SystemTrayIcon::notified);
    ASSERT_NE(window->address_notice(), nullptr);
    EXPECT_FALSE(window->address_notice()->watching());

    fake_running(*ftp);
    // The push is what tells the window that a server runs, so the watch is checked after it and
    // not right after the start.
    window->on_server_status_changed();
    EXPECT_TRUE(window->address_notice()->watching());
    address.set("192.168.0.88");
    // qWaitFor keeps the event loop running, which a report from the watcher needs in order to be
    // handled. The 20 seconds are an upper limit; the wait ends with the first notice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.size() == 1; }, 20000));
    EXPECT_EQ(notices[0][0].toString(), QStringLiteral("Orvalis Scan Utility"));
    EXPECT_EQ(notices[0][1].toString(),
              QStringLiteral("PC 주소가 바뀌었습니다: 192.168.0.77 → 192.168.0.88. 프린터의 서버 주소를 바꾸세요."));
    // The SFTP page is updated too, although it has no manager here: the address belongs to the
    // PC, not to one server.
    for (ScriptedPage* page : pages) EXPECT_EQ(page->ip_label->text(), QStringLiteral("192.168.0.88"));
    const auto events = window->activity_journal().events_after(0);
    // ASSERT on the count, since the next check reads the first element.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event.detail,
              activity::EventDetail(activity::AddressChanged{"192.168.0.77", "192.168.0.88"}));

    ftp->stop_server();
    window->on_server_status_changed();
    EXPECT_FALSE(window->address_notice()->watching());
}

}  // namespace
}  // namespace orvalis::test

ORVALIS_QT_TEST_MAIN
