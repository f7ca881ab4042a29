#include "security/login_penalties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvalis::security::LoginPenalties;
using orvalis::security::LoginPenaltyPolicy;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr const char* kGuesser = "192.0.2.2";
constexpr const char* kPrinter = "192.0.2.3";

// A table on a clock that moves only when the test says so.
class Penalties : public ::testing::Test {
protected:
    explicit Penalties(LoginPenaltyPolicy policy = {}) : table(policy, [this] { return now; }) {}

    void advance(LoginPenalties::Clock::duration d) { now += d; }

    // `n` failures from `address`; the penalty the last one started.
    milliseconds fail(const std::string& address, int n) {
        milliseconds last{0};
        for (int i = 0; i < n; ++i) last = table.failed(address);
        return last;
    }

    LoginPenalties::Clock::time_point now{std::chrono::hours(1)};
    LoginPenalties table;
};

TEST_F(Penalties, FifthFailureWithinTheWindowStartsThirtySeconds) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(table.failed(kGuesser), milliseconds(0)) << i;
        EXPECT_EQ(table.remaining(kGuesser), milliseconds(0)) << i;
        advance(minutes(2));
    }
    EXPECT_EQ(table.failed(kGuesser), seconds(30));
    EXPECT_EQ(table.remaining(kGuesser), seconds(30));
    advance(seconds(30) - milliseconds(1));
    EXPECT_EQ(table.remaining(kGuesser), milliseconds(1));
    advance(milliseconds(1));
    EXPECT_EQ(table.remaining(kGuesser), milliseconds(0));
}

TEST_F(Penalties, OnlyFailuresWithinTheLastWindowCount) {
    // At 0, 3, 6 and 9 minutes; at 10.5 the first has left the window.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(table.failed(kGuesser), milliseconds(0));
        advance(minutes(3));
    }
    advance(minutes(-3) + seconds(90));
    EXPECT_EQ(table.failed(kGuesser), milliseconds(0));
    advance(seconds(30));
    EXPECT_EQ(table.failed(kGuesser), seconds(30));
}

TEST_F(Penalties, EachFurtherFailureAfterAPenaltyDoublesItUpToFifteenMinutes) {
    ASSERT_EQ(fail(kGuesser, 5), seconds(30));
    const std::vector<milliseconds> expected = {seconds(60), seconds(120), seconds(240), seconds(480),
                                                minutes(15), minutes(15), minutes(15)};
    for (const milliseconds next : expected) {
        advance(table.remaining(kGuesser));
        ASSERT_EQ(table.remaining(kGuesser), milliseconds(0));
        EXPECT_EQ(table.failed(kGuesser), next);
        EXPECT_EQ(table.remaining(kGuesser), next);
    }
}

TEST_F(Penalties, FailuresDuringAPenaltyNeitherExtendNorDoubleIt) {
    ASSERT_EQ(fail(kGuesser, 5), seconds(30));
    advance(seconds(10));
    EXPECT_EQ(fail(kGuesser, 20), milliseconds(0));
    EXPECT_EQ(table.remaining(kGuesser), seconds(20));
    advance(seconds(20));
    EXPECT_EQ(table.failed(kGuesser), seconds(60));
}

TEST_F(Penalties, SuccessStartsTheAddressAfresh) {
    ASSERT_EQ(fail(kGuesser, 5), seconds(30));
    advance(seconds(30));
    ASSERT_EQ(table.failed(kGuesser), seconds(60));
    advance(seconds(60));
    table.succeeded(kGuesser);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(fail(kGuesser, 4), milliseconds(0));
    EXPECT_EQ(table.failed(kGuesser), seconds(30));
}

TEST_F(Penalties, AnAddressQuietForAWindowAfterItsPenaltyIsForgotten) {
    ASSERT_EQ(fail(kGuesser, 5), seconds(30));
    advance(seconds(30) + minutes(10) - milliseconds(1));
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.remaining(kGuesser), milliseconds(0));
    advance(milliseconds(1));
    EXPECT_EQ(table.remaining(kGuesser), milliseconds(0));
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(fail(kGuesser, 4), milliseconds(0));
    EXPECT_EQ(table.failed(kGuesser), seconds(30));
}

TEST_F(Penalties, OtherAddressesAreNeverHeldBack) {
    ASSERT_EQ(fail(kGuesser, 5), seconds(30));
    EXPECT_EQ(table.remaining(kPrinter), milliseconds(0));
    EXPECT_EQ(fail(kPrinter, 4), milliseconds(0));
    EXPECT_EQ(table.remaining(kPrinter), milliseconds(0));
    table.succeeded(kPrinter);
    EXPECT_EQ(table.remaining(kGuesser), seconds(30));
}

TEST_F(Penalties, TheTableKeepsFourThousandAndNinetySixAddresses) {
    for (int i = 0; i < 5000; ++i) table.failed("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    EXPECT_EQ(table.size(), 4096u);
}

// A table with `Failures` and `Addresses` in place of the defaults.
template <unsigned Failures, std::size_t Addresses>
class PenaltiesWith : public Penalties {
protected:
    static LoginPenaltyPolicy policy() {
        LoginPenaltyPolicy p;
        p.failures = Failures;
        p.max_addresses = Addresses;
        return p;
    }
    PenaltiesWith() : Penalties(policy()) {}
};
using SmallTable = PenaltiesWith<5, 3>;
using NoPenalties = PenaltiesWith<0, 4096>;

TEST_F(SmallTable, TheAddressWhoseLastFailureIsOldestIsDropped) {
    // "a" fails first but again after "b" and "c": "b" is the oldest when "d" comes.
    fail("a", 1);
    fail("b", 4);
    fail("c", 4);
    fail("a", 1);
    fail("d", 1);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.failed("c"), seconds(30));      // it kept its four
    EXPECT_EQ(table.failed("b"), milliseconds(0));  // it counts from one again
    EXPECT_EQ(table.size(), 3u);
}

TEST_F(NoPenalties, NoFailureCountWhenTurnedOff) {
    EXPECT_EQ(fail(kGuesser, 100), milliseconds(0));
    EXPECT_EQ(table.remaining(kGuesser), milliseconds(0));
    EXPECT_EQ(table.size(), 0u);
}

}  // namespace
