// The notice of a changed PC address, with a fake address source that the
// watcher polls: one balloon per change with the old and the new address,
// the tabs' label, a log line and an event; a lost address said as such and
// one that comes back as it was left alone; nothing from a watch that ended.

#include "activity/event_journal.h"
#include "host/network_utils.h"
#include "log/log_ring.h"
#include "ui/address_change_notice.h"

#include "../support/fake_address.h"

#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvalis::test {
namespace {

using namespace std::chrono_literals;

struct Shown {
    std::vector<QString> balloons;
    std::vector<QString> labels;
};

class AddressNoticeTest : public ::testing::Test {
protected:
    std::unique_ptr<AddressChangeNotice> make_notice() {
        AddressChangeNotice::Hooks hooks;
        hooks.notify = [this](const QString& text) { shown.balloons.push_back(text); };
        hooks.show_address = [this](const QString& address) { shown.labels.push_back(address); };
        hooks.events = &journal;
        // No system notifications: the watcher reads the fake source every
        // millisecond.
        hooks.watch.timing = AddressWatchTiming{0ms, 0ms, 1ms};
        hooks.watch.source = [this] { return source.read(); };
        hooks.watch.notifier = [](platform::AddressChangeNotifier::Callback, std::string& error)
            -> std::unique_ptr<platform::AddressChangeNotifier> {
            error = "none in this test";
            return nullptr;
        };
        return std::make_unique<AddressChangeNotice>(std::move(hooks));
    }
    bool wait_for_labels(std::size_t count) {
        return QTest::qWaitFor([&] { return shown.labels.size() >= count; }, 20000);
    }
    static bool logged(const std::string& text) {
        for (const auto& line : recent_log_lines())
            if (line.find(text) != std::string::npos && line.find("address_notice") != std::string::npos) return true;
        return false;
    }

    FakeAddress source;
    activity::EventJournal journal;
    Shown shown;
};

TEST_F(AddressNoticeTest, EachChangeShowsOneBalloonWithTheOldAndTheNewAddress) {
    source.set("192.168.0.10");
    auto notice = make_notice();
    notice->server_started(activity::ServerType::ftps, "192.168.0.10");
    EXPECT_TRUE(notice->watching());

    source.set("192.168.0.23");
    ASSERT_TRUE(wait_for_labels(1));
    // The next change is reported after the first, so a second report of
    // the first would have come before it.
    source.set("192.168.0.40");
    ASSERT_TRUE(wait_for_labels(2));
    EXPECT_EQ(shown.balloons,
              (std::vector<QString>{
                  QStringLiteral("PC 주소가 바뀌었습니다: 192.168.0.10 → 192.168.0.23. 프린터의 서버 주소를 바꾸세요."),
                  QStringLiteral("PC 주소가 바뀌었습니다: 192.168.0.23 → 192.168.0.40. 프린터의 서버 주소를 바꾸세요."),
              }));
    EXPECT_EQ(shown.labels, (std::vector<QString>{QStringLiteral("192.168.0.23"), QStringLiteral("192.168.0.40")}));
    EXPECT_TRUE(logged("PC 주소 변경 알림: 192.168.0.10 → 192.168.0.23"));
    EXPECT_TRUE(logged("PC 주소 변경 알림: 192.168.0.23 → 192.168.0.40"));

    const auto events = journal.events_after(0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event.server, activity::ServerType::ftps);
    EXPECT_TRUE(events[0].event.peer.empty());
    EXPECT_EQ(events[0].event.detail, activity::EventDetail(activity::AddressChanged{"192.168.0.10", "192.168.0.23"}));
    notice->server_stopped();
    EXPECT_FALSE(notice->watching());
}

// A cable pulled and put back: the loss is told; the same address back needs
// nothing on the printers; another one is told against the address the
// printers have.
TEST_F(AddressNoticeTest, ALostAddressIsToldAndOneThatComesBackAsItWasIsNot) {
    source.set("192.168.0.10");
    auto notice = make_notice();
    notice->server_started(activity::ServerType::ftp, "192.168.0.10");
    source.set(kUnknownAddress);
    ASSERT_TRUE(wait_for_labels(1));
    source.set("192.168.0.10");
    ASSERT_TRUE(wait_for_labels(2));
    source.set(kUnknownAddress);
    ASSERT_TRUE(wait_for_labels(3));
    source.set("192.168.0.77");
    ASSERT_TRUE(wait_for_labels(4));

    EXPECT_EQ(shown.labels, (std::vector<QString>{QString::fromUtf8(kUnknownAddress), QStringLiteral("192.168.0.10"),
                                                  QString::fromUtf8(kUnknownAddress), QStringLiteral("192.168.0.77")}));
    EXPECT_EQ(shown.balloons, (std::vector<QString>{
                                  AddressChangeNotice::lost_text(),
                                  AddressChangeNotice::lost_text(),
                                  AddressChangeNotice::change_text("192.168.0.10", "192.168.0.77"),
                              }));
    EXPECT_TRUE(logged("PC 주소가 다시 192.168.0.10"));
    EXPECT_EQ(journal.events_after(0).size(), 4u) << "every change is in the activity window";
}

// A report still queued when the server stops is not shown; a new start
// watches from the address given then.
TEST_F(AddressNoticeTest, NothingIsShownFromAWatchThatEnded) {
    source.set("192.168.0.10");
    auto notice = make_notice();
    notice->server_started(activity::ServerType::sftp, "192.168.0.10");
    source.set("192.168.0.23");
    // Let the watcher read the new address (and report it), without letting
    // the report be handled.
    ASSERT_TRUE(source.wait_for_reads(source.reads() + 2));
    notice->server_stopped();
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.balloons.empty());
    EXPECT_TRUE(shown.labels.empty());

    notice->server_started(activity::ServerType::sftp, "192.168.0.23");
    source.set("192.168.0.30");
    ASSERT_TRUE(wait_for_labels(1));
    EXPECT_EQ(shown.balloons, (std::vector<QString>{AddressChangeNotice::change_text("192.168.0.23", "192.168.0.30")}));
}

}  // namespace
}  // namespace orvalis::test
