// Widget tests of the FTP, FTPS and SFTP tabs under the offscreen platform:
// the widget tree and the settings binding. The other behaviours have files
// of their own (test_server_tabs_*.cpp) in the same test program, whose
// main() is here.

#include "test_server_tabs_support.h"

using namespace orvalis;
using namespace orvalis::tabtest;

namespace {

// ---- widget tree -------------------------------------------------------------

TEST_F(TabTest, WidgetTreeCarriesTheNamedChildrenOfEveryTab) {
    // The tabs share most of their tree, so one body checks the three kinds and branches only
    // where they differ.
    for (Kind kind : {Kind::ftp, Kind::ftps, Kind::sftp}) {
        SCOPED_TRACE(kind_name(kind));
        auto tab = make_tab(kind);
        tab->show();
        // Showing the tab and running the pending events applies the layouts; the position and
        // geometry checks below depend on it.
        QCoreApplication::processEvents();

        auto* box = child<QCheckBox>(tab.get(), "autoStartCheckbox");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Windows 시작 시 자동실행"));
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(box->isEnabled());
        for (const char* name : {"contentWidget", "whiteContainer", "separator", "serverIPLabel", "portStatusLabel",
                                 "loadingLabel", "portInput", "portCheckBtn", "folderInput", "findBtn", "userInput",
                                 "passwordInput", "stopBtn", "startBtn"})
            EXPECT_NE(child<QWidget>(tab.get(), name), nullptr) << name;
        // Comparing two booleans checks both directions: the FTP tab must have the box and the
        // other two must not.
        EXPECT_EQ(child<QWidget>(tab.get(), "anonymousCheckbox") != nullptr, kind == Kind::ftp);

        // The tab's own layout and the panel's.
        EXPECT_EQ(tab->layout()->contentsMargins(), QMargins(3, 10, 3, 10));
        EXPECT_EQ(tab->layout()->spacing(), 0);
        EXPECT_EQ(tab->contentWidget->layout()->contentsMargins(), QMargins(0, 15, 0, 0));
        EXPECT_EQ(tab->whiteContainer->layout()->contentsMargins(), QMargins(15, 10, 15, 10));
        EXPECT_EQ(tab->whiteContainer->layout()->spacing(), 10);
        // The FTP panel also holds the anonymous switch, so its height must not be capped at 160.
        // The other panels have equal minimum and maximum, which fixes them at 160.
        if (kind == Kind::ftp) {
            EXPECT_EQ(tab->whiteContainer->minimumHeight(), 80);
            EXPECT_NE(tab->whiteContainer->maximumHeight(), 160);
        } else {
            EXPECT_EQ(tab->whiteContainer->minimumHeight(), 160);
            EXPECT_EQ(tab->whiteContainer->maximumHeight(), 160);
        }
        EXPECT_TRUE(tab->whiteContainer->styleSheet().contains("#d0d0d0"));
        EXPECT_TRUE(tab->whiteContainer->styleSheet().contains("border-radius: 8px"));

        // Fields and their limits.
        EXPECT_EQ(tab->portInput->text(), kind == Kind::sftp ? "22" : "21");
        // Five characters are enough for the highest port, 65535.
        EXPECT_EQ(tab->portInput->maxLength(), 5);
        EXPECT_EQ(tab->portInput->width(), 60);
        EXPECT_EQ(tab->userInput->width(), 150);
        EXPECT_EQ(tab->userInput->maxLength(), 15);
        EXPECT_EQ(tab->passwordInput->maxLength(), 15);
        EXPECT_EQ(tab->passwordInput->echoMode(), QLineEdit::Password);
        EXPECT_EQ(tab->serverIPLabel->width(), 120);
        EXPECT_FALSE(tab->serverIPLabel->text().isEmpty());
        EXPECT_TRUE(tab->portStatusLabel->text().isEmpty());
        // The label has its text from the start and is only hidden, so visibility is what tells
        // whether a check is running.
        EXPECT_FALSE(tab->loadingLabel->isVisible());
        EXPECT_EQ(tab->loadingLabel->text(), QStringLiteral("확인중..."));
        EXPECT_FALSE(tab->loadingTimer->isActive());
        // Nothing has been checked yet: there is no worker thread, and both result flags are
        // false.
        EXPECT_EQ(tab->port_check_thread, nullptr);
        EXPECT_FALSE(tab->port_checked);
        EXPECT_FALSE(tab->port_available);
        EXPECT_EQ(tab->loadingDots, 0);
        EXPECT_NE(tab->startup_manager, nullptr);

        // Labels of the rows.
        QStringList texts;
        // The row captions are looked up by text among all labels, so the check does not depend on
        // object names or nesting.
        for (auto* label : tab->findChildren<QLabel*>()) texts << label->text();
        for (const char* t : {"PC IP:", "포트:", "저장폴더:", "사용자명:", "비밀번호:"})
            EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;

        // Stopped state of the buttons; the start button is right of the stop button.
        EXPECT_TRUE(tab->startBtn->isEnabled());
        EXPECT_FALSE(tab->stopBtn->isEnabled());
        // Both corners are mapped to the tab, because a widget's own x() is relative to its
        // parent.
        EXPECT_LT(tab->stopBtn->mapTo(tab.get(), QPoint()).x(), tab->startBtn->mapTo(tab.get(), QPoint()).x());

        // The rule under the check box runs past both edges, also after a resize.
        EXPECT_EQ(tab->separator->parentWidget(), tab.get());
        tab->resize(600, 330);
        QCoreApplication::processEvents();
        // The rule starts 10 left of the tab and ends 10 past its right edge, so a width of 600
        // gives 600 + 20 = 620.
        EXPECT_EQ(tab->separator->geometry(), QRect(-10, 40, 620, 2));
    }
}

TEST_F(TabTest, SeparatorStartsAt530AndPanelOrderFollowsTheRows) {
    FTPTab tab(*settings, nullptr);
    // Read before the resize and the first show, so this is the geometry from construction. It
    // equals what a tab 510 wide needs: 510 + 20.
    EXPECT_EQ(tab.separator->geometry(), QRect(-10, 40, 530, 2));
    tab.resize(510, 312);
    tab.show();
    QCoreApplication::processEvents();
    // Top to bottom: address row, folder row, anonymous switch, credentials.
    auto y = [&](QWidget* w) { return w->mapTo(&tab, QPoint()).y(); };
    // Heights are compared in the tab's coordinates, as the rows may sit in different parents.
    EXPECT_LT(y(tab.portInput), y(tab.folderInput));
    EXPECT_LT(y(tab.folderInput), y(tab.anonymousCheckbox));
    EXPECT_LT(y(tab.anonymousCheckbox), y(tab.userInput));
    EXPECT_LT(y(tab.autoStartCheckbox), y(tab.whiteContainer));
    // The panel's spacing is cancelled between the switch and the credentials.
    EXPECT_LE(y(tab.userInput) - (y(tab.anonymousCheckbox) + tab.anonymousCheckbox->height()), 2);
}

// ---- settings binding ----------------------------------------------------------

TEST_F(TabTest, SettingsFillTheFieldsAndSaveWritesThemBack) {
    struct Case {
        Kind kind;
        std::string section;
        int default_port;
    };
    // The last number is the port a save must write when the field is empty; for FTPS that is 21
    // here, as for FTP.
    for (const Case& c : {Case{Kind::ftp, "ftp", 21}, Case{Kind::ftps, "ftps", 21}, Case{Kind::sftp, "sftp", 22}}) {
        SCOPED_TRACE(c.section);
        settings->set_setting(c.section, "port", 2121);
        settings->set_setting(c.section, "folder", (root / "in").string());
        settings->set_setting(c.section, "username", "scanner");
        settings->set_setting(c.section, "password", "s3cret");
        // Stored as false so that a true found after the save can come only from save_settings.
        settings->set_setting(c.section, "enabled", false);
        // Made after the values are stored, because the fields are expected to be filled as soon
        // as the tab exists.
        auto tab = make_tab(c.kind);
        EXPECT_EQ(tab->portInput->text(), "2121");
        EXPECT_EQ(tab->folderInput->text().toStdString(), (root / "in").string());
        EXPECT_EQ(tab->userInput->text(), "scanner");
        EXPECT_EQ(tab->passwordInput->text(), "s3cret");

        // Edits reach the store and the file only through save_settings.
        tab->portInput->setText("");
        tab->folderInput->setText("/tmp/some where");
        tab->userInput->setText("  spaced user ");
        tab->passwordInput->setText(" pw ");
        EXPECT_NE(saved(c.section, "username"), "  spaced user ");
        tab->save_settings();
        // The empty port field is saved as the tab's default, for example 22 for SFTP, and not as
        // the 2121 stored before.
        EXPECT_EQ(saved(c.section, "port"), c.default_port);
        EXPECT_EQ(saved(c.section, "folder"), "/tmp/some where");
        // Spaces at both ends survive the save. The text has 14 characters, within the field's
        // limit of 15, so the field does not cut it.
        EXPECT_EQ(saved(c.section, "username"), "  spaced user ");
        EXPECT_EQ(saved(c.section, "password"), " pw ");
        // Only the FTPS and SFTP tabs mark their server enabled on a save.
        EXPECT_EQ(saved(c.section, "enabled"), c.kind != Kind::ftp);

        tab->portInput->setText("990");
        tab->save_settings();
        // The port is compared as the number 990 although the field holds text.
        EXPECT_EQ(saved(c.section, "port"), 990);
    }
}

TEST_F(TabTest, MissingKeysGiveTheDefaultsOfEachTab) {
    // A settings file without the server sections.
    {
        // The inner block closes the stream, so the file is fully written before the store below
        // reads it.
        std::ofstream out(root / "app" / "settings.json");
        out << R"({"general": {"autostart": false}})";
    }
    // Replaces the fixture's store so that the new file is read; this must come before the tabs,
    // which work on the store they are given.
    settings = std::make_unique<SettingsManager>("settings.json", root / "app");
    auto ftp = make_tab(Kind::ftp);
    auto sftp = make_tab(Kind::sftp);
    // The store merges defaults; either way the port texts are the defaults.
    EXPECT_EQ(ftp->portInput->text(), "21");
    EXPECT_EQ(sftp->portInput->text(), "22");
    EXPECT_TRUE(ftp->userInput->text().isEmpty());
    // The folder has a default that is not empty, while the user name starts out blank.
    EXPECT_FALSE(ftp->folderInput->text().isEmpty());
}

TEST_F(TabTest, AnonymousSettingDisablesTheCredentialsAndIsSaved) {
    // Set before the tab is built, since the check box takes its state from the store then.
    settings->set_setting("ftp", "allow_anonymous", true);
    FTPTab tab(*settings, nullptr);
    EXPECT_TRUE(tab.anonymousCheckbox->isChecked());
    EXPECT_FALSE(tab.userInput->isEnabled());
    EXPECT_FALSE(tab.passwordInput->isEnabled());
    // Unlocking the inputs keeps the credentials locked in anonymous mode.
    tab.update_ui_state(true);
    // Two conditions decide on the credentials: the inputs must be unlocked and anonymous mode
    // must be off. The port depends on the first alone.
    EXPECT_FALSE(tab.userInput->isEnabled());
    EXPECT_TRUE(tab.portInput->isEnabled());

    // Clearing the box must unlock the credentials at once, with no call to update_ui_state.
    tab.anonymousCheckbox->setChecked(false);
    EXPECT_TRUE(tab.userInput->isEnabled());
    EXPECT_TRUE(tab.passwordInput->isEnabled());
    // The stored value goes from true to false and back to true, so neither check can pass on a
    // value left from before.
    tab.save_settings();
    EXPECT_EQ(saved("ftp", "allow_anonymous"), false);
    tab.anonymousCheckbox->setChecked(true);
    tab.save_settings();
    EXPECT_EQ(saved("ftp", "allow_anonymous"), true);
}

TEST_F(TabTest, UpdateUiStateLocksAndUnlocksTheInputs) {
    for (Kind kind : {Kind::ftp, Kind::ftps, Kind::sftp}) {
        SCOPED_TRACE(kind_name(kind));
        auto tab = make_tab(kind);
        // Plays a finished, successful port check without a worker, so the test can see what
        // locking keeps and unlocking clears.
        tab->port_checked = tab->port_available = true;
        tab->portStatusLabel->setText("확인됨");
        tab->update_ui_state(false);
        // The list type is spelled out because the members point to different widget classes, from
        // which no common type would be deduced.
        for (QWidget* w : std::initializer_list<QWidget*>{tab->portInput, tab->folderInput, tab->portCheckBtn,
                                                          tab->findBtn, tab->userInput, tab->passwordInput})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        // Locking leaves the port check as it was.
        EXPECT_TRUE(tab->port_checked);
        EXPECT_EQ(tab->portStatusLabel->text(), "확인됨");
        tab->update_ui_state(true);
        for (QWidget* w : std::initializer_list<QWidget*>{tab->portInput, tab->folderInput, tab->portCheckBtn,
                                                          tab->findBtn, tab->userInput, tab->passwordInput})
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        // Unlocking drops the whole result, both flags and the text, as the port can be edited
        // again and the old answer may no longer fit it.
        EXPECT_FALSE(tab->port_checked);
        EXPECT_FALSE(tab->port_available);
        EXPECT_TRUE(tab->portStatusLabel->text().isEmpty());
    }
}

TEST_F(TabTest, BrowseFolderTakesTheDialogAnswer) {
    FTPTab tab(*settings, nullptr);
    tab.folderInput->setText("/start/here");
    QString asked_title, asked_dir;
    QWidget* asked_parent = nullptr;
    // Stands in for the modal dialog, which would wait for a user. The lambda holds references to
    // locals of this test, so it must not be called after they are gone; the cancelling one below
    // replaces it in time.
    ServerTab::folder_dialog = [&](QWidget* parent, const QString& title, const QString& dir) {
        asked_parent = parent;
        asked_title = title;
        asked_dir = dir;
        return QStringLiteral("/chosen/folder");
    };
    // click() runs the handler before it returns, so the captured arguments can be checked right
    // away.
    tab.findBtn->click();
    EXPECT_EQ(asked_parent, &tab);
    EXPECT_EQ(asked_title, QStringLiteral("저장 폴더 선택"));
    // The dialog opens at the text now in the field, not at the stored folder.
    EXPECT_EQ(asked_dir, "/start/here");
    EXPECT_EQ(tab.folderInput->text(), "/chosen/folder");
    // Nothing is saved until the next start.
    EXPECT_NE(saved("ftp", "folder"), "/chosen/folder");

    // A cancelled dialog changes nothing.
    ServerTab::folder_dialog = [](QWidget*, const QString&, const QString&) { return QString(); };
    // The empty QString is how the dialog reports a cancel, so it must not overwrite the field.
    tab.findBtn->click();
    EXPECT_EQ(tab.folderInput->text(), "/chosen/folder");
}

}  // namespace

// The order matters: the environment first, then QApplication, then the font and the tests, which
// need the application object.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Nothing of the test run may reach the real home.
    const fs::path home = testenv::make_temp_dir("orvalis-uitabs-main-");
    fs::permissions(home, fs::perms::owner_all);  // Qt uses a runtime folder only when its mode is 0700
    testenv::set_env("HOME", home);
    testenv::set_env("XDG_CONFIG_HOME", home / "config");
    testenv::set_env("XDG_RUNTIME_DIR", home);
    // The platform plugin is chosen in this constructor, so setting the variables later would have
    // no effect on it. Qt also takes its own options out of argv before GoogleTest reads the rest.
    QApplication app(argc, argv);
    const QString font = QStringLiteral(ORVALIS_TEST_RESOURCES "/NotoSansKR-Medium.ttf");
    // The font is optional; without the file the tests run with Qt's default font.
    if (QFile::exists(font)) {
        const int id = QFontDatabase::addApplicationFont(font);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        // If the font cannot be loaded the id is -1 and the list is empty, and first() must not be
        // called on an empty list.
        if (!families.isEmpty()) QApplication::setFont(QFont(families.first(), 9));
    }
    ::testing::InitGoogleTest(&argc, argv);
    // The result is kept so that the temporary home can be removed before it is returned as the
    // exit code.
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}
