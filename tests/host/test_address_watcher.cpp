// The watch for a changed LAN address: the decisions (when to read, what to
// report) on a clock the test moves, and the watcher's thread fed by a fake
// address source and a fake notifier, so that nothing waits for real time.

#include "host/address_watcher.h"
#include "host/network_utils.h"

#include "../support/fake_address.h"
#include "test_network_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace orvalis {
namespace {

using namespace std::chrono_literals;
using test::FakeAddress;
using time_point = AddressWatchState::time_point;

const auto* const isolated_home = ::testing::AddGlobalTestEnvironment(new test::IsolatedHome);

const std::string kUnknown = kUnknownAddress;
const time_point t0 = time_point{} + 1h;

AddressWatchTiming timing() { return AddressWatchTiming{2s, 10s, 60s}; }

// ---- Decisions ------------------------------------------------------------

// What is read one read after another, and what is reported for it.
TEST(AddressWatchState, EachChangeIsReportedOnceAsOldAndNew) {
    struct Read {
        std::string address;
        std::optional<AddressChange> reported;
    };
    const Read reads[] = {
        {"192.168.0.10", std::nullopt},                                  // same as the baseline
        {"192.168.0.20", AddressChange{"192.168.0.10", "192.168.0.20"}},  // a new lease
        {"192.168.0.20", std::nullopt},                                  // reported once only
        {"192.168.0.10", AddressChange{"192.168.0.20", "192.168.0.10"}},  // flapping back
        {"192.168.0.20", AddressChange{"192.168.0.10", "192.168.0.20"}},  // and forth
        {kUnknown, AddressChange{"192.168.0.20", kUnknown}},              // cable pulled
        {kUnknown, std::nullopt},                                        // still none
        {"", std::nullopt},                                              // empty is none too
        {"10.0.0.5", AddressChange{kUnknown, "10.0.0.5"}},                // unknown -> known
    };
    AddressWatchState state(timing(), true, t0, "192.168.0.10");
    time_point now = t0;
    for (const auto& read : reads) {
        now += 1s;
        state.notified(now);
        EXPECT_EQ(state.observe(read.address, now + 2s), read.reported) << "read of '" << read.address << "'";
        now += 2s;
    }
}

// Several notifications for one change: one read, 2 s after the last one.
TEST(AddressWatchState, ReadsOnceWhenABurstOfNotificationsSettles) {
    AddressWatchState state(timing(), true, t0, "192.168.0.10");
    EXPECT_EQ(state.next_read(), time_point::max()) << "nothing to read before a notification";
    state.notified(t0);
    state.notified(t0 + 500ms);
    state.notified(t0 + 1200ms);
    EXPECT_FALSE(state.read_due(t0 + 3199ms));
    EXPECT_TRUE(state.read_due(t0 + 3200ms));
    EXPECT_EQ(state.observe("192.168.0.11", t0 + 3200ms), (AddressChange{"192.168.0.10", "192.168.0.11"}));
    EXPECT_EQ(state.next_read(), time_point::max()) << "the burst is served";
}

// A storm that never settles still gets its read, 10 s after it began.
TEST(AddressWatchState, ANotificationStormPostponesTheReadOnlySoFar) {
    AddressWatchState state(timing(), true, t0, "192.168.0.10");
    for (auto at = t0; at < t0 + 30s; at += 1s) {
        if (state.read_due(at)) {
            EXPECT_EQ(at, t0 + 10s);
            return;
        }
        state.notified(at);
    }
    FAIL() << "no read during a storm of notifications";
}

// A notification that arrives while a read is under way may announce what
// that read missed; it is served by a read of its own.
TEST(AddressWatchState, NotificationDuringAReadGetsAReadOfItsOwn) {
    AddressWatchState state(timing(), true, t0, "192.168.0.10");
    state.notified(t0);
    const time_point started = t0 + 2s;
    ASSERT_TRUE(state.read_due(started));
    state.notified(started + 100ms);
    EXPECT_EQ(state.observe("192.168.0.10", started), std::nullopt);
    EXPECT_EQ(state.next_read(), started + 100ms + 2s);
}

TEST(AddressWatchState, WithoutNotificationsItPollsOnceAMinute) {
    AddressWatchState state(timing(), false, t0, "192.168.0.10");
    EXPECT_TRUE(state.polling());
    EXPECT_FALSE(state.read_due(t0 + 59s));
    EXPECT_TRUE(state.read_due(t0 + 60s));
    const time_point started = t0 + 61s;
    EXPECT_EQ(state.observe("192.168.0.10", started), std::nullopt);
    EXPECT_EQ(state.next_read(), started + 60s);
}

TEST(AddressWatchState, LostNotificationsTurnIntoPollingAtOnce) {
    AddressWatchState state(timing(), true, t0, "192.168.0.10");
    state.notifications_lost(t0 + 5s);
    EXPECT_TRUE(state.polling());
    EXPECT_TRUE(state.read_due(t0 + 5s));
    EXPECT_EQ(state.observe("192.168.0.10", t0 + 5s), std::nullopt);
    EXPECT_EQ(state.next_read(), t0 + 65s);
}

// Without a baseline the first read is due at once and sets it silently.
TEST(AddressWatchState, FirstReadWithoutABaselineIsNoChange) {
    for (const bool notifications : {true, false}) {
        AddressWatchState state(timing(), notifications, t0);
        EXPECT_TRUE(state.read_due(t0)) << notifications;
        EXPECT_EQ(state.observe("192.168.0.10", t0), std::nullopt);
        EXPECT_EQ(state.address(), "192.168.0.10");
        EXPECT_EQ(state.observe("192.168.0.11", t0 + 1s), (AddressChange{"192.168.0.10", "192.168.0.11"}));
    }
}

// ---- The watcher's thread ---------------------------------------------------

// The notifier the watcher gets: the test fires its callback by hand.
class FakeNotifications {
public:
    AddressWatcher::NotifierFactory factory() {
        return [this](platform::AddressChangeNotifier::Callback callback, std::string& error)
                   -> std::unique_ptr<platform::AddressChangeNotifier> {
            if (refuse_) {
                error = "no notifications here";
                return nullptr;
            }
            std::lock_guard lock(mutex_);
            callback_ = std::move(callback);
            return std::make_unique<Handle>(this);
        };
    }
    void refuse() { refuse_ = true; }
    void fire(platform::AddressEvent event = platform::AddressEvent::changed) {
        std::lock_guard lock(mutex_);
        if (callback_) callback_(event);
    }

private:
    struct Handle : platform::AddressChangeNotifier {
        explicit Handle(FakeNotifications* owner) : owner_(owner) {}
        ~Handle() override {
            std::lock_guard lock(owner_->mutex_);
            owner_->callback_ = nullptr;
        }
        FakeNotifications* owner_;
    };

    std::mutex mutex_;
    platform::AddressChangeNotifier::Callback callback_;
    bool refuse_ = false;
};

// The reports a watcher made, in order.
class Reports {
public:
    AddressWatcher::ChangeCallback callback() {
        return [this](const std::string& old_address, const std::string& new_address) {
            std::lock_guard lock(mutex_);
            changes_.push_back({old_address, new_address});
            changed_.notify_all();
        };
    }
    // The reports once there are `count` of them (or what there is after a
    // generous wait).
    std::vector<AddressChange> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return changes_.size() >= count; });
        return changes_;
    }
    std::vector<AddressChange> all() {
        std::lock_guard lock(mutex_);
        return changes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<AddressChange> changes_;
};

// No real waiting: a notification is read at once.
AddressWatcher::Options fake_options(FakeAddress& address, FakeNotifications& notifications) {
    AddressWatcher::Options options;
    options.timing = AddressWatchTiming{0ms, 0ms, 1h};
    options.source = [&address] { return address.read(); };
    options.notifier = notifications.factory();
    return options;
}

TEST(AddressWatcher, ReportsAChangeAfterANotificationAndNothingForTheSameAddress) {
    FakeAddress address;
    FakeNotifications notifications;
    Reports reports;
    AddressWatcher watcher(reports.callback(), fake_options(address, notifications));
    watcher.start("192.168.0.10");
    EXPECT_TRUE(watcher.notified_by_system());

    address.set("192.168.0.20");
    notifications.fire();
    EXPECT_EQ(reports.wait_for(1), (std::vector<AddressChange>{{"192.168.0.10", "192.168.0.20"}}));

    // The same address read again: no report. The next change is reported
    // after it, so had there been one it would come first.
    notifications.fire();
    ASSERT_TRUE(address.wait_for_reads(2));
    address.set(kUnknown);
    notifications.fire();
    EXPECT_EQ(reports.wait_for(2), (std::vector<AddressChange>{{"192.168.0.10", "192.168.0.20"},
                                                               {"192.168.0.20", kUnknown}}));
    watcher.stop();
    EXPECT_FALSE(watcher.running());
}

// Where the system gives no notifications the watcher polls; the first read
// sets the baseline when the caller gave none.
TEST(AddressWatcher, PollsWhenTheSystemGivesNoNotifications) {
    FakeAddress address;
    FakeNotifications notifications;
    notifications.refuse();
    Reports reports;
    auto options = fake_options(address, notifications);
    options.timing.poll_interval = 1ms;
    test::LogCapture log("orvalis_receiver.network");
    AddressWatcher watcher(reports.callback(), options);
    address.set(kUnknown);
    watcher.start();
    EXPECT_FALSE(watcher.notified_by_system());
    EXPECT_TRUE(log.has_containing("no notifications here"));
    ASSERT_TRUE(address.wait_for_reads(3));
    address.set("172.16.5.5");
    EXPECT_EQ(reports.wait_for(1), (std::vector<AddressChange>{{kUnknown, "172.16.5.5"}}));
}

TEST(AddressWatcher, PollsOnceTheNotificationsAreLost) {
    FakeAddress address;
    FakeNotifications notifications;
    Reports reports;
    auto options = fake_options(address, notifications);
    options.timing.poll_interval = 1ms;
    AddressWatcher watcher(reports.callback(), options);
    watcher.start("192.168.0.10");
    address.set("192.168.0.30");
    notifications.fire(platform::AddressEvent::lost);
    // No notification announces the change: only polling finds it.
    EXPECT_EQ(reports.wait_for(1), (std::vector<AddressChange>{{"192.168.0.10", "192.168.0.30"}}));
}

// A read that hangs does not hold stop(), and the thread left behind
// reports nothing.
TEST(AddressWatcher, StopDoesNotWaitForAHangingReadAndNothingIsReportedAfterIt) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    std::weak_ptr<Gate> gate_alive = gate;
    FakeNotifications notifications;
    Reports reports;
    {
        AddressWatcher::Options options;
        options.timing = AddressWatchTiming{0ms, 0ms, 1h};
        options.notifier = notifications.factory();
        options.stop_limit = 10ms;
        options.source = [gate] {
            std::unique_lock lock(gate->mutex);
            gate->entered = true;
            gate->cv.notify_all();
            gate->cv.wait_for(lock, 20s, [&] { return gate->open; });
            return std::string("192.168.0.99");
        };
        AddressWatcher watcher(reports.callback(), std::move(options));
        watcher.start("192.168.0.10");
        notifications.fire();
        {
            std::unique_lock lock(gate->mutex);
            ASSERT_TRUE(gate->cv.wait_for(lock, 20s, [&] { return gate->entered; }));
        }
        watcher.stop();
        EXPECT_FALSE(watcher.running());
    }
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->cv.notify_all();
    gate.reset();
    // The thread let go of everything once its read returned.
    for (int i = 0; i < 20000 && !gate_alive.expired(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(gate_alive.expired());
    EXPECT_TRUE(reports.all().empty());
}

TEST(AddressWatcher, StartsAgainAfterAStop) {
    FakeAddress address;
    FakeNotifications notifications;
    Reports reports;
    AddressWatcher watcher(reports.callback(), fake_options(address, notifications));
    address.set("192.168.0.10");
    for (int round = 0; round < 3; ++round) {
        watcher.start();
        watcher.start();  // does nothing while it runs
        watcher.stop();
        watcher.stop();
    }
    watcher.start("192.168.0.10");
    address.set("192.168.0.11");
    notifications.fire();
    EXPECT_EQ(reports.wait_for(1), (std::vector<AddressChange>{{"192.168.0.10", "192.168.0.11"}}));
}

// The system's own notifier: on systems that offer none (wine) the watcher
// says so and polls.
TEST(AddressWatcher, WithTheSystemsNotifierItListensOrPolls) {
    FakeAddress address;
    Reports reports;
    AddressWatcher::Options options;
    options.timing = AddressWatchTiming{0ms, 0ms, 1ms};
    options.source = [&address] { return address.read(); };
    AddressWatcher watcher(reports.callback(), options);
    address.set("192.168.0.10");
    watcher.start("192.168.0.10");
    std::cout << "system notifications: " << (watcher.notified_by_system() ? "yes" : "no, polling") << "\n";
    if (!watcher.notified_by_system()) {
        address.set("192.168.0.12");
        EXPECT_EQ(reports.wait_for(1), (std::vector<AddressChange>{{"192.168.0.10", "192.168.0.12"}}));
    }
    watcher.stop();
}

}  // namespace
}  // namespace orvalis
