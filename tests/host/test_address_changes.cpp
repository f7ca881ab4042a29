// The system's notifications of changed addresses (src/platform/address_changes):
// they start or say why not, and they stop at once, also while changes
// arrive. The cases that change real addresses are in
// test_address_changes_posix.cpp.

#include "platform/address_changes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>

namespace orvalis::platform {
namespace {

TEST(AddressChanges, StartsOrSaysWhyNot) {
    std::string error;
    auto notifier = AddressChangeNotifier::start([](AddressEvent) {}, error);
    std::cout << "address change notifications: " << (notifier ? "available" : "none: " + error) << "\n";
    if (!notifier) {
        EXPECT_FALSE(error.empty());
    }
}

// Starting and stopping over and over leaves no thread or handle behind that
// could call back into a destroyed callback.
TEST(AddressChanges, StopsPromptlyAndCallsNothingAfterwards) {
    auto calls_after_stop = std::make_shared<std::atomic<int>>(0);
    for (int round = 0; round < 20; ++round) {
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        std::string error;
        auto notifier = AddressChangeNotifier::start(
            [stopped, calls_after_stop](AddressEvent) {
                if (*stopped) ++*calls_after_stop;
            },
            error);
        if (!notifier) GTEST_SKIP() << "no notifications on this system: " << error;
        notifier.reset();
        *stopped = true;
    }
    EXPECT_EQ(*calls_after_stop, 0);
}

}  // namespace
}  // namespace orvalis::platform
