// The channel from a second start of the program to the running instance
// (src/platform/instance_channel): a line asked, a line answered, bounded in
// size and in time, one request at a time. Built for Linux and for Windows
// (under wine); the POSIX specifics are in test_instance_channel_posix.cpp.

#include "test_instance_channel.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace orvalis::test {
namespace {

using namespace std::chrono_literals;
using platform::ask_running_instance;
using platform::InstanceChannel;

TEST_F(InstanceChannelTest, EachRequestGetsTheHandlersAnswerAsOneLine) {
    struct Case {
        const char* name;
        std::string request;
        std::string answer;    // what the handler gives
        std::string received;  // what the asking side gets
    };
    const std::string longest(platform::kInstanceMessageMax, 'x');
    const Case cases[] = {
        {"no tray", "show", "shown", "shown"},
        {"tray", "show", "tray", "tray"},
        {"empty lines", "", "", ""},
        {"a line end ends the answer", "show", "tray\nshown", "tray"},
        {"a long answer is cut", "show", longest + "yz", longest},
        {"the longest request", longest, "ok", "ok"},
    };
    std::vector<std::string> requests;
    auto channel = listen([&](const std::string& request) {
        requests.push_back(request);
        return current_answer;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requests.clear();
        current_answer = c.answer;
        EXPECT_EQ(ask_running_instance(name, c.request, 10s), c.received);
        EXPECT_EQ(requests, std::vector<std::string>{c.request});
    }
}

TEST_F(InstanceChannelTest, NothingAnswersWhereNoInstanceListens) {
    EXPECT_EQ(ask_running_instance(name, "show", 2s), std::nullopt);
    {
        auto channel = listen([](const std::string&) { return std::string("tray"); });
        EXPECT_EQ(ask_running_instance(name, "show", 10s), "tray");
        // Another user's session, or another program's name: not this one.
        EXPECT_EQ(ask_running_instance(name + "-other", "show", 2s), std::nullopt);
    }
    // The channel goes with its instance, and a new instance takes the name.
    EXPECT_EQ(ask_running_instance(name, "show", 2s), std::nullopt);
    auto again = listen([](const std::string&) { return std::string("shown"); });
    EXPECT_EQ(ask_running_instance(name, "show", 10s), "shown");
}

TEST_F(InstanceChannelTest, ARequestOverTheLimitIsDroppedUnanswered) {
    std::atomic<int> calls{0};
    auto channel = listen([&](const std::string&) {
        ++calls;
        return std::string("tray");
    });
    EXPECT_EQ(ask_running_instance(name, std::string(platform::kInstanceMessageMax + 1, 'x'), 10s), std::nullopt);
    EXPECT_EQ(calls, 0);
    // The instance goes on serving.
    EXPECT_EQ(ask_running_instance(name, "show", 10s), "tray");
    EXPECT_EQ(calls, 1);
}

TEST_F(InstanceChannelTest, StartsAtTheSameTimeAreAnsweredOneAfterAnother) {
    std::mutex mutex;
    int inside = 0;
    int most_inside = 0;
    auto channel = listen([&](const std::string& request) {
        {
            std::lock_guard lock(mutex);
            most_inside = std::max(most_inside, ++inside);
        }
        std::this_thread::sleep_for(20ms);
        std::lock_guard lock(mutex);
        --inside;
        return "answer to " + request;
    });
    std::vector<std::optional<std::string>> answers(4);
    std::vector<std::thread> starts;
    for (std::size_t i = 0; i < answers.size(); ++i)
        starts.emplace_back([&, i] { answers[i] = ask_running_instance(name, "start " + std::to_string(i), 30s); });
    for (auto& t : starts) t.join();
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], "answer to start " + std::to_string(i));
    EXPECT_EQ(most_inside, 1);
}

}  // namespace
}  // namespace orvalis::test
