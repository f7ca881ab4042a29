// The main window with its real tabs as screen readers and scaled screens see
// it: every control that takes the focus or a click has an accessible name,
// the artwork is drawn from the rendering for the screen's pixel density (this
// program runs once at scale 1 and once with QT_SCALE_FACTOR=2), the keyboard
// focus and a locked ticked check box show, the corners are cut by a mask
// where the desktop does not compose windows, and the hints: the port that
// needs privileges, the folder that refused a start, the tab that cannot be
// opened while another server runs, the button row that stays in place from
// tab to tab. Screenshots land in the build folder's ui-shots/look.

#include "test_main_window_support.h"

#include "platform/paths.h"
#include "platform/socket_errors.h"
#include "platform/utf8_path.h"
#include "ui/server_tab.h"
#include "ui/tab_common.h"
#include "host/resource_path.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTest>
#include <QToolTip>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

namespace orvalis::test {
namespace {

class WindowLookTest : public WindowFixture {
protected:
    // The window with the program's real tabs.
    void make_real_window() {
        MainWindowHooks hooks = recording_hooks();
        hooks.make_tab = nullptr;
        hooks.desktop_composites = [this] { return composites; };
        make_window(real_tab_hooks(std::move(hooks)));
    }

    ServerTab* tab(int index) { return qobject_cast<ServerTab*>(window->contentStack->widget(index)); }

    // A new window, shown, with the shipped artwork or without it.
    void show_new_window(bool images) {
        window.reset();
        use_resources(images);
        make_managers();
        make_real_window();
        show_window();
    }

    void show_window() {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    static void save_shot(const QImage& shot, const std::string& name) {
        const fs::path out = fs::path(ORVALIS_TEST_SHOT_DIR) / "look" / name;
        fs::create_directories(out.parent_path());
        EXPECT_TRUE(shot.save(QString::fromStdString(orvalis::platform::utf8_text(out))));
    }

    bool composites = true;
};

QString accessible_name(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// ------------------------------------------------------------ accessibility

TEST_F(WindowLookTest, EveryControlHasTheAccessibleNameOfWhatItShows) {
    for (const bool images : {true, false}) {
        SCOPED_TRACE(images ? "artwork" : "fallback texts");
        show_new_window(images);

        // Whatever takes the focus or a click is named, as AT-SPI reads it.
        int controls = 0;
        QList<QWidget*> widgets = window->findChildren<QWidget*>();
        widgets.prepend(window.get());
        for (QWidget* w : widgets) {
            const bool focusable = (w->focusPolicy() & Qt::TabFocus) != 0;
            const bool clickable = qobject_cast<QAbstractButton*>(w) != nullptr;
            if (!focusable && !clickable) continue;
            ++controls;
            EXPECT_FALSE(accessible_name(w).trimmed().isEmpty())
                << w->metaObject()->className() << " '" << w->objectName().toStdString() << "' has no accessible name";
        }
        EXPECT_GE(controls, 3 * 10);

        // The names are the texts the images show.
        const std::map<std::string, QString> names = {
            {"startBtn", QStringLiteral("서버 시작")}, {"stopBtn", QStringLiteral("서버 중지")},
            {"portCheckBtn", QStringLiteral("포트확인")}, {"findBtn", QStringLiteral("찾기")},
        };
        for (int i = 0; i < 3; ++i)
            for (const auto& [object, name] : names)
                EXPECT_EQ(accessible_name(tab(i)->findChild<QWidget*>(QString::fromStdString(object))), name)
                    << "tab " << i << " " << object;
        EXPECT_EQ(accessible_name(window->titleBar->minButton), QStringLiteral("최소화"));
        EXPECT_EQ(accessible_name(window->titleBar->closeButton), QStringLiteral("닫기"));

        // The tabs, as the tab bar's accessible children.
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(window->customTabBar);
        ASSERT_NE(bar, nullptr);
        QStringList tabs;
        for (int i = 0; i < bar->childCount(); ++i)
            if (QAccessibleInterface* t = bar->child(i); t && t->role() == QAccessible::PageTab)
                tabs << t->text(QAccessible::Name);
        EXPECT_EQ(tabs, (QStringList{"FTP", "FTPS", "SFTP"}));

        // The title bar's status label says what it shows.
        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(window->titleBar->statusLabel);
        ASSERT_NE(status, nullptr);
        EXPECT_FALSE(status->text(QAccessible::Description).isEmpty());
    }
}

// ------------------------------------------------------------ scaled screens

// The share of pixels of `a` and `b` (same size) that differ by more than a
// rounding step in some channel.
double differing(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    if (x.size() != y.size()) return 1.0;
    int n = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            if (std::abs(qRed(p) - qRed(q)) > 8 || std::abs(qGreen(p) - qGreen(q)) > 8 ||
                std::abs(qBlue(p) - qBlue(q)) > 8)
                ++n;
        }
    return static_cast<double>(n) / (x.width() * x.height());
}

TEST_F(WindowLookTest, ArtworkIsDrawnAtTheScreensPixelDensity) {
    use_resources(true);
    make_managers();
    make_real_window();
    show_window();
    const qreal ratio = window->devicePixelRatioF();
    SCOPED_TRACE("device pixel ratio " + std::to_string(ratio));
    const int scale = ratio > 1 ? 2 : 1;

    // Each image button, enabled (the style sheet draws it) and locked (the
    // tab draws it): the screen's pixels are those of the rendering for the
    // screen, twice as many each way at scale 2.
    struct Case {
        const char* button;
        const char* image;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"portCheckBtn", "p_checkb", true},  {"findBtn", "find_bot", true},       {"startBtn", "start_bbot", true},
        {"stopBtn", "stop_bbot_n", false},   {"portCheckBtn", "p_checkb", false},
    };
    ServerTab* ftp = tab(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.enabled ? " enabled" : " locked"));
        auto* button = ftp->findChild<QPushButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);
        const bool was = button->isEnabled();
        button->setEnabled(c.enabled);
        const QImage shown = button->grab().toImage();
        button->setEnabled(was);
        const std::string one = resource_path(std::string("imgs/") + c.image + ".png");
        const QImage one_x(QString::fromStdString(one));
        const QImage rendering(QString::fromStdString(resource_variant(one, ratio)));
        ASSERT_FALSE(one_x.isNull());
        EXPECT_EQ(button->size(), one_x.size());
        EXPECT_EQ(shown.size(), one_x.size() * scale);
        EXPECT_EQ(rendering.size(), one_x.size() * scale);
        if (!c.enabled && c.image != std::string("stop_bbot_n")) continue;  // a greyed copy, not the file
        EXPECT_LT(differing(shown, rendering), 0.02);
        save_shot(shown, std::string(c.button) + (c.enabled ? "" : "_locked") + "_x" + std::to_string(scale) + ".png");
        if (scale == 2) {
            // The 1x image blown up is not what the screen shows.
            const QImage blown = one_x.scaled(one_x.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            EXPECT_GT(differing(shown, blown), 0.05);
        }
    }

    // The title-bar icons and the logo carry the rendering for the screen.
    for (QPushButton* button : {window->titleBar->minButton, window->titleBar->closeButton}) {
        const QPixmap icon = button->icon().pixmap(QSize(16, 16), ratio);
        EXPECT_EQ(icon.size(), QSize(16, 16) * scale) << button->objectName().toStdString();
    }
    auto* logo = window->findChild<QLabel*>(QStringLiteral("logoLabel"));
    ASSERT_NE(logo, nullptr);
    const QPixmap logo_pixmap = logo->pixmap();
    EXPECT_EQ(logo_pixmap.devicePixelRatio(), scale);
    EXPECT_EQ(logo_pixmap.deviceIndependentSize().toSize(), QSize(92, 14));

    save_shot(window->grab().toImage(), "window_x" + std::to_string(scale) + ".png");
}

// ------------------------------------------------------------ focus and locks

TEST_F(WindowLookTest, KeyboardFocusOnTheButtonsShows) {
    for (const bool images : {true, false}) {
        SCOPED_TRACE(images ? "artwork" : "fallback texts");
        show_new_window(images);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QWidget* buttons[] = {tab(0)->portCheckBtn, tab(0)->findBtn, tab(0)->startBtn, window->titleBar->closeButton};
        for (QWidget* button : buttons) {
            SCOPED_TRACE(button->objectName().toStdString());
            window->customTabBar->setFocus(Qt::TabFocusReason);
            const QImage plain = button->grab().toImage();
            button->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(button->hasFocus());
            const QImage focused = button->grab().toImage();
            EXPECT_GT(differing(plain, focused), 0.01);
            save_shot(focused, button->objectName().toStdString() + (images ? "" : "_plain") + "_focus.png");
        }
    }
}

TEST_F(WindowLookTest, LockedTickedCheckBoxLooksLocked) {
    for (const bool images : {true, false}) {
        SCOPED_TRACE(images ? "artwork" : "fallback square");
        show_new_window(images);
        QCheckBox* box = tab(0)->findChild<QCheckBox*>(QStringLiteral("anonymousCheckbox"));
        ASSERT_NE(box, nullptr);
        box->setChecked(true);
        // The indicator's pixels: the red tick while the box can be used,
        // none of that red once it is locked.
        auto indicator = [box] {
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            const QImage image = box->grab(r).toImage();
            int red = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor p = image.pixelColor(x, y);
                    red += p.red() > 150 && p.red() - p.green() > 80;
                }
            return std::make_pair(image, red);
        };
        box->setEnabled(true);
        const auto [usable, usable_red] = indicator();
        box->setEnabled(false);
        const auto [locked, locked_red] = indicator();
        EXPECT_GT(usable_red, usable.width() * usable.height() / 4);
        EXPECT_EQ(locked_red, 0);
        save_shot(locked, std::string("check_locked") + (images ? "" : "_plain") + ".png");
    }
}

// ------------------------------------------------------------ corners

TEST_F(WindowLookTest, CornersAreMaskedWhereTheDesktopDoesNotCompose) {
    use_resources(true);
    make_managers();
    composites = false;
    make_real_window();
    show_window();
    const QRegion mask = window->mask();
    ASSERT_FALSE(mask.isEmpty());
    for (const QPoint corner : {QPoint(0, 0), QPoint(529, 0), QPoint(0, 397), QPoint(529, 397), QPoint(1, 1)})
        EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
    for (const QPoint inside : {QPoint(265, 199), QPoint(0, 199), QPoint(265, 0), QPoint(529, 199), QPoint(10, 10)})
        EXPECT_TRUE(mask.contains(inside)) << inside.x() << "," << inside.y();

    // A compositing manager that has come by the next show takes the mask away.
    window->hide();
    composites = true;
    window->show();
    EXPECT_TRUE(window->mask().isEmpty());
    window->hide();
    composites = false;
    window->show();
    EXPECT_EQ(window->mask(), mask);
}

// ------------------------------------------------------------ hints

TEST_F(WindowLookTest, PortThatNeedsPrivilegesSaysWhatToDo) {
    make_managers();
    make_real_window();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ServerTab* t = tab(i);
        t->on_port_check_finished(false, kPortNeedsPrivileges, 22);
        EXPECT_EQ(t->portStatusLabel->text(), kPortNeedsPrivileges);
        const QString hint = QString::fromStdString(platform::privileged_port_hint(platform::executable_path()));
        EXPECT_EQ(t->portStatusLabel->toolTip(), hint);
        EXPECT_EQ(t->portStatusLabel->accessibleDescription(), hint);
        // The next result takes the hint away.
        t->on_port_check_finished(true, QStringLiteral("확인됨"), 1022);
        EXPECT_TRUE(t->portStatusLabel->toolTip().isEmpty());
    }
    const std::string hint = platform::privileged_port_hint("/opt/o'dd/OrvalisScanUtility");
    EXPECT_NE(hint.find("1024"), std::string::npos);
    EXPECT_NE(hint.find("sudo setcap cap_net_bind_service=+ep '/opt/o'\\''dd/OrvalisScanUtility'"), std::string::npos)
        << hint;
}

// A TCP port held by a listener on 0.0.0.0 for as long as it lives.
struct TakenPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    TakenPort() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) return;
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~TakenPort() { ::close(fd); }
};

TEST_F(WindowLookTest, StartRefusedForTheFolderMarksTheFolderField) {
    // A file where the receive folder's parent would have to be.
    { std::ofstream(root / "blocker") << "x"; }
    fs::create_directories(root / "scan");
    const TakenPort taken;
    ASSERT_NE(taken.port, 0);
    struct Case {
        const char* name;
        QString folder;
        int port;  // 0: a free one
        bool folder_marked;
    };
    const std::vector<Case> cases = {
        {"no folder given", QString(), 0, true},
        {"folder that cannot be made", QString::fromStdString(orvalis::platform::utf8_text((root / "blocker" / "scan"))), 0, true},
        // Refused for the port: the folder field keeps its look.
        {"port taken", QString::fromStdString(orvalis::platform::utf8_text((root / "scan"))), taken.port, false},
    };
    make_managers();
    make_real_window();
    for (const int i : {0, 1, 2}) {
        ServerTab* t = tab(i);
        t->userInput->setText(QStringLiteral("scanner"));
        t->passwordInput->setText(QStringLiteral("secret"));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(i) + ": " + c.name);
            t->portInput->setText(QString::number(c.port ? c.port : free_port()));
            t->folderInput->setText(c.folder);
            EXPECT_FALSE(t->start_server(true));
            EXPECT_EQ(t->portStatusLabel->text(), QStringLiteral("시작실패"));
            if (!c.folder_marked) {
                EXPECT_EQ(t->folderInput->styleSheet(), ServerTab::line_edit_style());
                continue;
            }
            EXPECT_EQ(t->folderInput->styleSheet(), ServerTab::error_input_style());
            EXPECT_TRUE(t->folderInput->hasFocus() || !t->isVisible());
            save_shot(t->grab().toImage(), "folder_refused_" + std::to_string(i) + ".png");
            // Typing into the field (or a folder from the dialog) clears the mark.
            QTest::keyClick(t->folderInput, Qt::Key_A);
            EXPECT_EQ(t->folderInput->styleSheet(), ServerTab::line_edit_style());
        }
    }
}

TEST_F(WindowLookTest, ClickOnAnotherTabWhileAServerRunsSaysWhy) {
    make_managers();
    make_real_window();
    show_window();
    fake_running(*ftp);
    window->on_server_status_changed();
    window->customTabBar->setCurrentIndex(2);
    EXPECT_EQ(window->customTabBar->currentIndex(), 0);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(),
              QStringLiteral("FTP 서버가 실행 중입니다. 다른 서버 탭은 서버를 중지한 뒤에 열 수 있습니다."));
    ftp->stop_server();
}

TEST_F(WindowLookTest, ButtonRowStaysInPlaceFromTabToTab) {
    // With Qt's default font and with the shipped one, whose taller lines
    // make the FTP tab's panel (which takes its natural height) taller.
    const QString shipped = QStringLiteral(ORVALIS_TEST_BUILD_DIR "/src/resources/NotoSansKR-Medium.ttf");
    const QFont saved = QApplication::font();
    std::vector<QFont> fonts{saved};
    if (QFileInfo::exists(shipped)) {
        const int id = QFontDatabase::addApplicationFont(shipped);
        ASSERT_GE(id, 0);
        fonts.emplace_back(QFontDatabase::applicationFontFamilies(id).first(), 9);
    }
    for (const QFont& font : fonts) {
        SCOPED_TRACE(font.family().toStdString());
        QApplication::setFont(font);
        window.reset();
        make_managers();
        make_real_window();
        show_window();
        std::vector<int> rows;
        for (int i = 0; i < 3; ++i) {
            window->customTabBar->setCurrentIndex(i);
            QCoreApplication::processEvents();
            rows.push_back(tab(i)->startBtn->mapTo(window.get(), QPoint(0, 0)).y());
            save_shot(window->grab().toImage(),
                      "tab_" + std::to_string(i) + (font == saved ? "" : "_shipped_font") + ".png");
        }
        EXPECT_EQ(rows[0], rows[1]);
        EXPECT_EQ(rows[1], rows[2]);
    }
    QApplication::setFont(saved);
}

}  // namespace
}  // namespace orvalis::test

ORVALIS_QT_TEST_MAIN
