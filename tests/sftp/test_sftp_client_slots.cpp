// The SFTP server's places for connections: the limits, and which
// connection gives its place to a newcomer when all are taken.

#include "sftp/client_slots.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using orvalis::sftp::ClientSlot;
using orvalis::sftp::ClientSlots;
using Refusal = ClientSlots::Admission::Refusal;

class Slots : public ::testing::Test {
protected:
    // Four places, two per address.
    std::shared_ptr<ClientSlots> slots = std::make_shared<ClientSlots>(4, 2);
    std::vector<std::unique_ptr<ClientSlot>> held;
    int port = 1000;

    // Takes a place for `address`; the admission for the checks.
    ClientSlots::Admission take(const std::string& address) {
        auto admission = slots->take(address, address + ":" + std::to_string(++port));
        return admission;
    }
    ClientSlot& hold(const std::string& address) {
        auto admission = take(address);
        EXPECT_NE(admission.slot, nullptr) << address;
        held.push_back(std::move(admission.slot));
        return *held.back();
    }
};

TEST_F(Slots, TheAddressLimitHoldsForANewcomerEvenWhenOthersCouldGiveWay) {
    hold("10.0.0.1");
    hold("10.0.0.1");
    const auto refused = take("10.0.0.1");
    EXPECT_EQ(refused.slot, nullptr);
    EXPECT_EQ(refused.refused, Refusal::address);
    hold("10.0.0.2");
    hold("10.0.0.2");
    const auto again = take("10.0.0.1");
    EXPECT_EQ(again.refused, Refusal::address);
    for (const auto& slot : held) {
        EXPECT_FALSE(slot->dropped());
    }
}

TEST_F(Slots, WhenAllHaveLoggedInTheNewcomerIsRefused) {
    for (const char* a : {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.2"}) {
        ASSERT_TRUE(hold(a).log_in());
    }
    const auto refused = take("10.0.0.3");
    EXPECT_EQ(refused.slot, nullptr);
    EXPECT_EQ(refused.refused, Refusal::total);
    for (const auto& slot : held) {
        EXPECT_FALSE(slot->dropped());
    }
}

TEST_F(Slots, AConnectionNotLoggedInOfTheBusiestAddressGivesWayOldestFirst) {
    struct Case {
        std::vector<std::string> before;  // in order of arrival
        std::vector<bool> logged_in;
        std::string newcomer;
        std::size_t gives_way;  // index into `before`
    };
    const std::vector<Case> cases = {
        // Two flooding addresses against a printer: the oldest of the flood.
        {{"f1", "f1", "f2", "f2"}, {false, false, false, false}, "printer", 0},
        // The newcomer's own connections count: a flood displaces itself.
        {{"f2", "f1", "f2", "p"}, {false, false, true, true}, "f1", 1},
        // Logged-in sessions never give way, however old.
        {{"f1", "f1", "f2", "f2"}, {true, true, true, false}, "printer", 3},
        // Equal counts: the oldest.
        {{"a", "b", "c", "d"}, {false, false, false, false}, "e", 0},
        // A printer logging in beside one flooding address is spared.
        {{"printer", "f1", "f1", "p2"}, {false, false, false, true}, "f3", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newcomer);
        slots = std::make_shared<ClientSlots>(4, 2);
        held.clear();
        port = 1000;
        for (std::size_t i = 0; i < c.before.size(); ++i) {
            ClientSlot& slot = hold(c.before[i]);
            if (c.logged_in[i]) {
                ASSERT_TRUE(slot.log_in());
            }
        }
        auto admission = take(c.newcomer);
        ASSERT_NE(admission.slot, nullptr);
        EXPECT_EQ(admission.dropped_peer, c.before[c.gives_way] + ":" + std::to_string(1001 + c.gives_way));
        EXPECT_EQ(slots->in_use(), 4u);
        for (std::size_t i = 0; i < held.size(); ++i) {
            EXPECT_EQ(held[i]->dropped(), i == c.gives_way) << i;
        }
        // The one that gave way may not log in any more; its end frees nothing twice.
        EXPECT_FALSE(held[c.gives_way]->log_in());
        held[c.gives_way].reset();
        EXPECT_EQ(slots->in_use(), 4u);
        held.push_back(std::move(admission.slot));
    }
}

TEST_F(Slots, AnEndedConnectionFreesItsPlace) {
    hold("10.0.0.1");
    hold("10.0.0.1");
    EXPECT_EQ(take("10.0.0.1").refused, Refusal::address);
    held.pop_back();
    EXPECT_EQ(slots->in_use(), 1u);
    hold("10.0.0.1");
}

TEST_F(Slots, ConnectionsStillLeavingAreBounded) {
    // Four places: after four have given way without their threads ending,
    // a newcomer is refused rather than a fifth dropped.
    for (const char* a : {"a", "b", "c", "d"}) hold(a);
    std::vector<std::unique_ptr<ClientSlot>> newcomers;
    for (const char* a : {"e", "f", "g", "h"}) {
        auto admission = take(a);
        ASSERT_NE(admission.slot, nullptr) << a;
        newcomers.push_back(std::move(admission.slot));
    }
    EXPECT_EQ(take("i").refused, Refusal::total);
    held.clear();  // the four that gave way end
    EXPECT_NE(take("i").slot, nullptr);
}

}  // namespace
