// Server tabs: the looks of the buttons, fields and check boxes, with the
// artwork and without it.

#include "test_server_tabs_support.h"

using namespace orvalis;
using namespace orvalis::tabtest;

namespace {

// ---- looks ----------------------------------------------------------------------------

// The colour at the middle of the widget's left edge region (inside any
// rounded corner).
QColor colour_inside(QWidget* w) {
    const QImage image = w->grab().toImage();
    return image.pixelColor(4, image.height() / 2);
}

TEST_F(TabTest, ImageButtonsTakeTheirImagesSize) {
    FTPTab tab(*settings, nullptr);
    struct Case {
        QPushButton* button;
        const char* image;
    };
    for (const Case& c : {Case{tab.portCheckBtn, "p_checkb.png"}, Case{tab.findBtn, "find_bot.png"},
                          Case{tab.startBtn, "start_bbot.png"}, Case{tab.stopBtn, "stop_bbot_n.png"}}) {
        SCOPED_TRACE(c.image);
        const QPixmap pixmap(QString::fromStdString(built_resource(std::string("imgs/") + c.image)));
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(c.button->size(), pixmap.size());
        EXPECT_EQ(c.button->minimumSize(), c.button->maximumSize());
        EXPECT_TRUE(c.button->text().isEmpty());
        EXPECT_TRUE(c.button->styleSheet().contains(c.image));
        EXPECT_TRUE(c.button->styleSheet().contains("no-repeat"));
    }
    EXPECT_TRUE(tab.autoStartCheckbox->styleSheet().contains("check_on.png"));
}

TEST_F(TabTest, WithoutImagesButtonsShowTextOnFlatColours) {
    const fs::path empty = root / "no_resources";
    fs::create_directories(empty);
    ServerTab::resource_resolver = [empty](const std::string& rel) { return (empty / rel).string(); };
    for (Kind kind : {Kind::ftp, Kind::ftps, Kind::sftp}) {
        SCOPED_TRACE(kind_name(kind));
        auto tab = make_tab(kind);
        tab->show();
        QCoreApplication::processEvents();
        struct Case {
            QPushButton* button;
            const char* text;
            const char* normal;
            const char* hover;
            const char* pressed;
            const char* disabled;
        };
        const Case cases[] = {
            {tab->portCheckBtn, "포트확인", "#e4392f", "#d02920", "#c01810", "#cccccc"},
            {tab->findBtn, "찾기", "#e4392f", "#d02920", "#c01810", "#cccccc"},
            {tab->startBtn, "서버 시작 ▶", "#27ae60", "#229954", "#1e8449", "#cccccc"},
            {tab->stopBtn, "서버 중지 II", "#c0392b", "#a93226", "#922b21", "#cccccc"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(c.button->text(), QString::fromUtf8(c.text));
            const QString style = c.button->styleSheet();
            for (const char* colour : {c.normal, c.hover, c.pressed}) EXPECT_TRUE(style.contains(colour)) << colour;
            EXPECT_TRUE(style.contains(QStringLiteral(":disabled { background-color: %1").arg(c.disabled)));
            EXPECT_TRUE(style.contains("border-radius: 3px"));
            EXPECT_TRUE(style.contains("padding: 6px 16px"));
        }
        // What is painted: the enabled start button green, the disabled stop
        // button grey, the check button red.
        EXPECT_EQ(colour_inside(tab->startBtn), QColor("#27ae60"));
        EXPECT_EQ(colour_inside(tab->stopBtn), QColor("#cccccc"));
        EXPECT_EQ(colour_inside(tab->portCheckBtn), QColor("#e4392f"));

        // A ticked box shows a filled red square.
        auto* box = kind == Kind::ftp ? static_cast<FTPTab*>(tab.get())->anonymousCheckbox : tab->autoStartCheckbox;
        const bool blocked = box->blockSignals(true);
        box->setChecked(true);
        box->blockSignals(blocked);
        box->setEnabled(true);
        const QImage image = box->grab().toImage();
        bool red_found = false;
        for (int x = 0; x < 16 && !red_found; ++x)
            for (int y = 0; y < image.height() && !red_found; ++y)
                red_found = image.pixelColor(x, y) == QColor("#e4392f");
        EXPECT_TRUE(red_found);
        save_screenshot(tab.get(), std::string(kind_name(kind)) + "_tab_without_images");
    }
}

int max_saturation(const QImage& image) {
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 128) most = std::max(most, c.hsvSaturation());
        }
    return most;
}

int darkest(const QImage& image) {
    int least = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) least = std::min(least, image.pixelColor(x, y).lightness());
    return least;
}

// A pressed image button shows its image 1 px down and right.
TEST_F(TabTest, PressedImageButtonsShowTheImageMovedByOnePixel) {
    FTPTab tab(*settings, nullptr);
    tab.show();
    QCoreApplication::processEvents();
    for (QPushButton* button : {tab.portCheckBtn, tab.findBtn, tab.startBtn}) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QImage up = button->grab().toImage();
        button->setDown(true);
        const QImage down = button->grab().toImage();
        button->setDown(false);
        ASSERT_EQ(up.size(), down.size());
        EXPECT_NE(up, down);
        int moved = 0;
        int other = 0;
        for (int y = 0; y + 1 < up.height(); ++y)
            for (int x = 0; x + 1 < up.width(); ++x) (down.pixel(x + 1, y + 1) == up.pixel(x, y) ? moved : other)++;
        EXPECT_EQ(other, 0) << moved;
    }
}

// Locked controls look locked: greyed image buttons, grey fields, a pale
// check box; with artwork and without.
TEST_F(TabTest, DisabledControlsHaveAVisibleLook) {
    for (bool images : {true, false}) {
        SCOPED_TRACE(images ? "images" : "no images");
        const fs::path empty = root / "no_resources";
        fs::create_directories(empty);
        if (!images) ServerTab::resource_resolver = [empty](const std::string& rel) { return (empty / rel).string(); };
        FTPTab tab(*settings, nullptr);
        FTPSTab ftps(*settings, nullptr);
        tab.show();
        ftps.show();
        QCoreApplication::processEvents();

        for (QPushButton* button : {tab.portCheckBtn, tab.findBtn}) {
            SCOPED_TRACE(button->objectName().toStdString());
            const QImage on = button->grab().toImage();
            button->setEnabled(false);
            const QImage off = button->grab().toImage();
            button->setEnabled(true);
            EXPECT_GT(max_saturation(on), 100);
            EXPECT_LT(max_saturation(off), 20);
        }
        for (QLineEdit* field : {tab.portInput, tab.folderInput, tab.userInput, ftps.userInput, ftps.passwordInput}) {
            SCOPED_TRACE(field->objectName().toStdString());
            field->setEnabled(true);
            EXPECT_EQ(colour_inside(field), QColor("white"));
            field->setEnabled(false);
            EXPECT_EQ(colour_inside(field), QColor("#f5f5f5"));
            field->setEnabled(true);
        }
        // The auto-start box is disabled while the server is stopped.
        ASSERT_FALSE(tab.autoStartCheckbox->isEnabled());
        const int locked = darkest(tab.autoStartCheckbox->grab().toImage());
        tab.autoStartCheckbox->setEnabled(true);
        const int open = darkest(tab.autoStartCheckbox->grab().toImage());
        EXPECT_LT(open, 0x50);
        EXPECT_GT(locked, 0x90);
        if (images) save_screenshot(&tab, "ftp_tab_locked_looks");
    }
}

TEST_F(TabTest, AnImageThatDoesNotLoadLeavesTheButtonAlone) {
    const fs::path broken = root / "broken";
    fs::create_directories(broken / "imgs");
    for (const char* name : {"p_checkb.png", "find_bot.png", "start_bbot.png", "stop_bbot_n.png"})
        std::ofstream(broken / "imgs" / name) << "not an image";
    ServerTab::resource_resolver = [broken](const std::string& rel) { return (broken / rel).string(); };
    FTPTab tab(*settings, nullptr);
    for (QPushButton* b : {tab.portCheckBtn, tab.findBtn, tab.startBtn, tab.stopBtn}) {
        EXPECT_TRUE(b->text().isEmpty()) << b->objectName().toStdString();
        EXPECT_TRUE(b->styleSheet().isEmpty()) << b->objectName().toStdString();
    }
}

TEST_F(TabTest, CheckboxAndFieldLooks) {
    FTPTab tab(*settings, nullptr);
    const QString box = tab.autoStartCheckbox->styleSheet();
    for (const char* part : {"color: #333333", "font-size: 12px", "spacing: 8px", "width: 12px", "width: 10px",
                             "1px solid #cccccc", "1px solid #999999"})
        EXPECT_TRUE(box.contains(part)) << part;
    EXPECT_EQ(tab.anonymousCheckbox->styleSheet(), box);
    for (QLineEdit* field : {tab.portInput, tab.folderInput}) {
        EXPECT_EQ(field->styleSheet(), ServerTab::line_edit_style());
    }
    EXPECT_TRUE(tab.userInput->styleSheet().contains("#f5f5f5"));
    FTPSTab ftps(*settings, nullptr);
    EXPECT_EQ(ftps.userInput->styleSheet(), ServerTab::line_edit_style());
    EXPECT_TRUE(ServerTab::error_input_style().contains("2px solid #e74c3c"));
}

}  // namespace
