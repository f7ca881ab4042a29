// What the user reads and sees in the parts of the window that Qt draws
// itself: the tray menu shows which entry the pointer or the keyboard is on,
// and Qt's own texts (a text field's context menu, the folder dialog, a
// message box's button) are Korean like the rest. Built for Linux and for
// Windows (run under wine), both on the offscreen platform; screenshots go
// to ORVALIS_TEST_SHOT_DIR.

#include "../support/test_env.h"
#include "config/settings_manager.h"
#include "ui/main_window.h"
#include "ui/qt_translations.h"
#include "ui/system_tray.h"
#include "host/resource_path.h"
#include "platform/utf8_path.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;

bool has_hangul(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3) return true;
    return false;
}

void save_shot(const QImage& shot, const std::string& name) {
    const fs::path out = fs::path(ORVALIS_TEST_SHOT_DIR) / name;
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    EXPECT_TRUE(shot.save(QString::fromStdString(orvalis::platform::utf8_text(out)))) << out.string();
}

class WindowTexts : public ::testing::Test {
protected:
    void SetUp() override {
        root = testenv::make_temp_dir("orvalis-texts-");
        // Every per-user folder inside the temporary one.
        testenv::use_home(root);
        settings = std::make_unique<SettingsManager>("settings.json", root);
    }
    void TearDown() override {
        window.reset();
        settings.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // The window without server managers or tabs, its timers and waits left out.
    void make_window() {
        MainWindowHooks hooks;
        hooks.make_tab = [](int, MainWindow&) -> std::unique_ptr<ServerTabPage> { return nullptr; };
        hooks.single_shot = [](int, std::function<void()>) {};
        hooks.sleep = [](std::chrono::milliseconds) {};
        hooks.startup_mode = [] { return false; };
        hooks.tray_available = [] { return true; };
        hooks.local_ip = [](bool) { return std::string("192.168.0.77"); };
        hooks.quit_event_loop = [] {};
        hooks.force_exit = [] {};
        window = std::make_unique<MainWindow>(*settings, nullptr, nullptr, nullptr, std::move(hooks));
    }

    fs::path root;
    std::unique_ptr<SettingsManager> settings;
    std::unique_ptr<MainWindow> window;
};

// The share of the pixels inside `rect` of `image` that are the title bar's
// red, #e4392f, give or take the edges' smoothing.
double red_share(const QImage& image, const QRect& rect) {
    int red = 0;
    int all = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ++all;
            red += std::abs(c.red() - 0xe4) < 12 && std::abs(c.green() - 0x39) < 12 && std::abs(c.blue() - 0x2f) < 12;
        }
    return all ? static_cast<double>(red) / all : 0;
}

TEST_F(WindowTexts, TheTrayMenuShowsTheEntryThePointerOrTheKeyboardIsOn) {
    make_window();
    SystemTrayIcon& tray = *window->system_tray();
    QMenu& menu = *tray.tray_menu;
    menu.popup(QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));

    struct Case {
        const char* name;
        QAction* selected;
        QAction* other;
        std::function<void()> select;
    };
    const Case cases[] = {
        // Down on a menu without a selection selects its first entry.
        {"keyboard", tray.show_action, tray.exit_action, [&] { QTest::keyClick(&menu, Qt::Key_Down); }},
        {"pointer", tray.exit_action, tray.show_action,
         [&] {
             const QPoint spot = menu.actionGeometry(tray.exit_action).center();
             // The menu follows the pointer only once it has moved inside it.
             QTest::mouseMove(&menu, spot - QPoint(0, 2));
             QTest::mouseMove(&menu, spot);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        menu.setActiveAction(nullptr);
        c.select();
        ASSERT_EQ(menu.activeAction(), c.selected);
        const QImage shot = menu.grab().toImage();
        save_shot(shot, std::string("tray_menu_selected_") + c.name + ".png");
        // The selected entry's row is red (white text on it), the others not.
        const QRect row = menu.actionGeometry(c.selected);
        EXPECT_GT(red_share(shot, row), 0.6);
        EXPECT_EQ(red_share(shot, menu.actionGeometry(c.other)), 0.0);
        EXPECT_NE(shot.pixelColor(row.left() + 2, row.center().y()),
                  shot.pixelColor(menu.actionGeometry(c.other).left() + 2, menu.actionGeometry(c.other).center().y()));
    }
    menu.hide();
}

TEST_F(WindowTexts, QtsOwnTextsAreKorean) {
    // The shipped copy of the catalogue, found beside the program's resources.
    const QString catalogue = install_qt_translations();
    ASSERT_FALSE(catalogue.isEmpty());
    EXPECT_TRUE(QDir::fromNativeSeparators(catalogue).endsWith("src/resources/translations/qtbase_ko.qm"))
        << catalogue.toStdString();

    // A text field's context menu: Undo, Redo, Cut, Copy, Paste, Delete, Select All.
    QLineEdit edit(QStringLiteral("C:\\scan"));
    const std::unique_ptr<QMenu> context(edit.createStandardContextMenu());
    int entries = 0;
    for (QAction* a : context->actions()) {
        if (a->isSeparator()) continue;
        ++entries;
        EXPECT_TRUE(has_hangul(a->text())) << a->text().toStdString();
    }
    EXPECT_EQ(entries, 7);
    context->popup(QPoint(100, 100));
    if (QTest::qWaitForWindowExposed(context.get())) save_shot(context->grab().toImage(), "context_menu_korean.png");
    context->hide();

    // The message box's button.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("실행 중"), QStringLiteral("Orvalis Scan Utility가 이미 실행 중입니다."),
                    QMessageBox::Ok);
    ASSERT_NE(box.button(QMessageBox::Ok), nullptr);
    EXPECT_TRUE(has_hangul(box.button(QMessageBox::Ok)->text())) << box.button(QMessageBox::Ok)->text().toStdString();

    // The folder dialog the tabs open, Qt's own (not a desktop's) dialog:
    // its labels, its buttons and the file list's column headers.
    QFileDialog dialog(nullptr, QStringLiteral("저장 폴더 선택"), QString::fromStdString(orvalis::platform::utf8_text(root)));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (const char* name : {"lookInLabel", "fileNameLabel"}) {
        const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_TRUE(has_hangul(label->text())) << name << ": " << label->text().toStdString();
    }
    const auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    ASSERT_EQ(buttons->buttons().size(), 2);
    for (QAbstractButton* b : buttons->buttons()) EXPECT_TRUE(has_hangul(b->text())) << b->text().toStdString();
    const auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(list, nullptr);
    for (int column = 0; column < 4; ++column) {
        const QString header = list->model()->headerData(column, Qt::Horizontal).toString();
        EXPECT_TRUE(has_hangul(header)) << column << ": " << header.toStdString();
    }
    save_shot(dialog.grab().toImage(), "folder_dialog_korean.png");
    dialog.hide();
}

}  // namespace
}  // namespace orvalis::test
