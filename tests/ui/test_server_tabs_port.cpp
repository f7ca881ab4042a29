// Server tabs: the port field, the port check and its animation.

#include "test_server_tabs_support.h"

using namespace orvalis;
using namespace orvalis::tabtest;

namespace {

// ---- port field and port check ------------------------------------------------------

TEST_F(TabTest, PortFieldAcceptsDigitsOnlyAndClampsTo65535) {
    struct Case {
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {"70000", "65535"}, {"65535", "65535"}, {"65536", "65535"}, {"99999", "65535"},
        {"12a3", "123"},    {"abc", ""},        {"1234567", "12345"}, {"-5", "5"},
        {"8021", "8021"},   {"0", "0"},
    };
    FTPTab tab(*settings, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        tab.portInput->clear();
        tab.port_checked = tab.port_available = true;
        QTest::keyClicks(tab.portInput, QString::fromLatin1(c.typed));
        EXPECT_EQ(tab.portInput->text(), QString::fromLatin1(c.shown));
        // Every change of the text asks for a new check.
        if (QString::fromLatin1(c.shown).size() > 0) {
            EXPECT_FALSE(tab.port_checked);
            EXPECT_FALSE(tab.port_available);
        }
    }
    // The clamp keeps the cursor within the five digits.
    tab.portInput->setText("7000");
    tab.portInput->setCursorPosition(4);
    QTest::keyClicks(tab.portInput, "0");
    EXPECT_EQ(tab.portInput->text(), "65535");
    EXPECT_EQ(tab.portInput->cursorPosition(), 5);
}

TEST_F(TabTest, CheckPortRejectsInvalidTextAndFillsTheDefaultForEmptyOrZero) {
    // "00" is not a port: no thread, a red text, and the start is blocked.
    for (Kind kind : {Kind::ftp, Kind::ftps, Kind::sftp}) {
        SCOPED_TRACE(kind_name(kind));
        auto tab = make_tab(kind);
        tab->portInput->setText("00");
        tab->portCheckBtn->click();
        EXPECT_EQ(tab->port_check_thread, nullptr);
        EXPECT_EQ(tab->portStatusLabel->text(), QStringLiteral("잘못된포트!!"));
        EXPECT_TRUE(tab->portStatusLabel->styleSheet().contains("#e74c3c"));
        EXPECT_TRUE(tab->port_checked);
        EXPECT_FALSE(tab->port_available);
        tab->userInput->setText("u");
        tab->passwordInput->setText("p");
        EXPECT_FALSE(tab->start_server());
        EXPECT_EQ(tab->portStatusLabel->text(), QStringLiteral("잘못된포트!!"));

        // Empty and "0" become the tab's default port, which is then checked.
        for (const char* text : {"", "0"}) {
            SCOPED_TRACE(text);
            tab->portInput->setText(QString::fromLatin1(text));
            tab->check_port();
            EXPECT_EQ(tab->portInput->text(), kind == Kind::sftp ? "22" : "21");
            ASSERT_NE(tab->port_check_thread, nullptr);
            EXPECT_EQ(tab->port_check_thread->port, kind == Kind::sftp ? 22 : 21);
            ASSERT_TRUE(wait_until([&] { return tab->port_checked; }));
            EXPECT_TRUE(tab->portStatusLabel->text() == QStringLiteral("확인됨") ||
                        tab->portStatusLabel->text() == QStringLiteral("포트사용중!!") ||
                        tab->portStatusLabel->text() == QStringLiteral("권한필요!!"));
        }
    }
}

TEST_F(TabTest, PortCheckReportsFreeAndTakenPortsAndLocksTheControlsMeanwhile) {
    for (Kind kind : {Kind::ftp, Kind::ftps, Kind::sftp}) {
        SCOPED_TRACE(kind_name(kind));
        auto tab = make_tab(kind);
        tab->show();

        struct Case {
            bool taken;
            const char* text;
            const char* colour;
        };
        for (const Case& c : {Case{false, "확인됨", "#27ae60"}, Case{true, "포트사용중!!", "#e74c3c"}}) {
            SCOPED_TRACE(c.text);
            Listener listener;
            ASSERT_GT(listener.port, 0);
            int port = listener.port;
            if (!c.taken) {
                ::close(listener.fd);
                listener.fd = -1;
            }
            tab->portInput->setText(QString::number(port));
            EXPECT_FALSE(tab->port_checked);
            tab->check_port();

            // Checking: the animation runs and every control is locked.
            ASSERT_NE(tab->port_check_thread, nullptr);
            EXPECT_EQ(tab->port_check_thread->port, port);
            EXPECT_TRUE(tab->loadingTimer->isActive());
            EXPECT_EQ(tab->loadingTimer->interval(), 300);
            EXPECT_TRUE(tab->loadingLabel->isVisible());
            EXPECT_FALSE(tab->portStatusLabel->isVisible());
            for (QWidget* w : std::initializer_list<QWidget*>{tab->portCheckBtn, tab->portInput, tab->folderInput,
                                                              tab->findBtn, tab->userInput, tab->passwordInput,
                                                              tab->startBtn, tab->stopBtn, tab->autoStartCheckbox})
                EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();

            ASSERT_TRUE(wait_until([&] { return tab->port_checked; }));
            EXPECT_EQ(tab->port_available, !c.taken);
            EXPECT_EQ(tab->portStatusLabel->text(), QString::fromUtf8(c.text));
            EXPECT_TRUE(tab->portStatusLabel->styleSheet().contains(c.colour));
            EXPECT_TRUE(tab->portStatusLabel->isVisible());
            EXPECT_FALSE(tab->loadingLabel->isVisible());
            EXPECT_FALSE(tab->loadingTimer->isActive());
            for (QWidget* w : std::initializer_list<QWidget*>{tab->portCheckBtn, tab->portInput, tab->folderInput,
                                                              tab->findBtn, tab->userInput, tab->passwordInput,
                                                              tab->startBtn})
                EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
            EXPECT_FALSE(tab->stopBtn->isEnabled());
            EXPECT_FALSE(tab->autoStartCheckbox->isEnabled());

            // Any edit of the port asks for a new check.
            tab->portInput->setText(QString::number(port + 1));
            EXPECT_FALSE(tab->port_checked);
            EXPECT_TRUE(tab->portStatusLabel->text().isEmpty());
        }
    }
}

TEST_F(TabTest, PortCheckResultPicksTheRedTextByItsReason) {
    struct Case {
        const char* message;  // what the check thread reported
        const char* text;     // what the label shows
    };
    const Case cases[] = {
        {"권한필요!!", "권한필요!!"},  // a privileged port refused to an ordinary user
        {"포트사용중!!", "포트사용중!!"},
        {"포트확인실패", "포트사용중!!"},
    };
    for (Kind kind : {Kind::ftp, Kind::ftps, Kind::sftp}) {
        SCOPED_TRACE(kind_name(kind));
        auto tab = make_tab(kind);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            tab->on_port_check_finished(false, QString::fromUtf8(c.message), 21);
            EXPECT_EQ(tab->portStatusLabel->text(), QString::fromUtf8(c.text));
            EXPECT_TRUE(tab->portStatusLabel->styleSheet().contains("#e74c3c"));
            EXPECT_TRUE(tab->port_checked);
            EXPECT_FALSE(tab->port_available);
        }
    }
}

TEST_F(TabTest, LoadingTextCyclesThroughFourSteps) {
    FTPTab tab(*settings, nullptr);
    const char* expected[] = {"확인중", "확인중.", "확인중..", "확인중...", "확인중", "확인중."};
    for (const char* text : expected) {
        tab.update_loading_text();
        EXPECT_EQ(tab.loadingLabel->text(), QString::fromUtf8(text));
    }
    EXPECT_EQ(tab.loadingDots, 6);
    // A new check starts the count again.
    tab.portInput->setText(QString::number(free_port()));
    tab.check_port();
    EXPECT_EQ(tab.loadingDots, 0);
    ASSERT_TRUE(wait_until([&] { return tab.port_checked; }));
}

TEST_F(TabTest, AnonymousSwitchInCheckingKeepsCredentialsLockedAfterwards) {
    FTPTab tab(*settings, nullptr);
    tab.anonymousCheckbox->setChecked(true);
    tab.portInput->setText(QString::number(free_port()));
    tab.check_port();
    EXPECT_FALSE(tab.anonymousCheckbox->isEnabled());
    ASSERT_TRUE(wait_until([&] { return tab.port_checked; }));
    EXPECT_TRUE(tab.anonymousCheckbox->isEnabled());
    EXPECT_FALSE(tab.userInput->isEnabled());
    EXPECT_FALSE(tab.passwordInput->isEnabled());
}

}  // namespace
