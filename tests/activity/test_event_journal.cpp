// The journal of the run: it keeps the last events and drops the oldest, adds
// up each device's files and bytes and remembers its last problem, bounds
// what a device can make it hold, and takes reports from many threads at once.

#include "activity/event_journal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::activity {
namespace {

using namespace std::chrono_literals;

// An empty `peer` stands for an event of the server itself. The server defaults to ftp, so a test
// names it only where it matters.
ServerEvent at(const std::string& peer, EventDetail detail, ServerType server = ServerType::ftp) {
    return make_event(server, peer, std::move(detail));
}

// Keeps the order of the entries, so a comparison with the result checks the order as well as the
// content.
std::vector<std::uint64_t> seqs(const std::vector<JournalEntry>& entries) {
    std::vector<std::uint64_t> out;
    for (const auto& e : entries) out.push_back(e.seq);
    return out;
}

TEST(EventJournal, KeepsTheLastEventsAndDropsTheOldest) {
    EventJournal journal;  // the program's limits
    ASSERT_EQ(journal.limits().events, 1000u);
    // Seqs start at 1 while `i` starts at 0, so "f0" gets seq 1. With room for 1000 of the 1005
    // events, seqs 1 to 5 go and the oldest one kept is seq 6, named "f5".
    for (int i = 0; i < 1005; ++i) journal.report(at("10.0.0.1", FileReceived{"f" + std::to_string(i), 1, 0ms}));
    const auto all = journal.events_after(0);
    ASSERT_EQ(all.size(), 1000u);
    EXPECT_EQ(all.front().seq, 6u);
    EXPECT_EQ(std::get<FileReceived>(all.front().event.detail).name, "f5");
    EXPECT_EQ(all.back().seq, 1005u);
    EXPECT_EQ(journal.dropped(), 5u);
    EXPECT_EQ(journal.last_seq(), 1005u);
    // The device's totals count the dropped events too.
    ASSERT_EQ(journal.devices().size(), 1u);
    EXPECT_EQ(journal.devices()[0].files, 1005u);
}

TEST(EventJournal, EventsAfterASeqAreTheNewerOnesOldestFirst) {
    // The limits are, in order: events kept, device rows, and bytes per text. Only the first is
    // reached here.
    EventJournal journal(JournalLimits{3, 256, 1024});
    EXPECT_TRUE(journal.events_after(0).empty());
    for (int i = 0; i < 5; ++i) journal.report(at("10.0.0.1", Connected{}));
    // Kept: 3, 4, 5.
    const std::pair<std::uint64_t, std::vector<std::uint64_t>> cases[] = {
        {0, {3, 4, 5}}, {1, {3, 4, 5}}, {3, {4, 5}}, {4, {5}}, {5, {}}, {9, {}},
    };
    // Asking after 1 starts at 3, not 2, because seq 2 has already been dropped: the gap is
    // skipped silently. A seq beyond the last one, such as 9, gives an empty list.
    for (const auto& [after, expected] : cases) EXPECT_EQ(seqs(journal.events_after(after)), expected) << after;
}

TEST(EventJournal, DeviceRowsAddUp) {
    EventJournal journal;
    // Takes seq 1 although it belongs to no device, which shifts the seqs of all the device events
    // below.
    journal.report(at("", ServerStarted{21}));
    journal.report(at("192.168.0.50", Connected{}));
    journal.report(at("192.168.0.51", Connected{}, ServerType::ftps));
    journal.report(at("192.168.0.50", LoginRefused{LoginRefusal::wrong_password, "scan", 0s}));
    journal.report(at("192.168.0.50", FileReceived{"a.pdf", 1000, 1s}));
    journal.report(at("192.168.0.50", FileReceived{"b.pdf", 234, 1s}));
    journal.report(at("192.168.0.51", TlsFailed{TlsProblem::old_protocol, "TLS 1.0"}, ServerType::ftps));
    journal.report(at("192.168.0.51", Disconnected{}, ServerType::ftps));
    // The ninth report. It replaces the refused login as this device's last problem.
    journal.report(at("192.168.0.50", UploadCut{"c.pdf", 500, "c.pdf.part"}));

    const auto devices = journal.devices();
    ASSERT_EQ(devices.size(), 2u) << "the server's own events make no device row";
    const DeviceSummary& a = devices[0];
    EXPECT_EQ(a.address, "192.168.0.50");
    EXPECT_EQ(a.files, 2u);
    // 1000 + 234; the 500 bytes of the cut upload are left out.
    EXPECT_EQ(a.bytes, 1234u) << "a cut upload is no file received";
    EXPECT_EQ(a.last_event.kind(), EventKind::upload_cut);
    // The seq is the journal's own, counted over all devices and the server's events, not a count
    // per device.
    EXPECT_EQ(a.last_seq, 9u);
    ASSERT_TRUE(a.last_problem);
    EXPECT_EQ(a.last_problem->kind(), EventKind::upload_cut);

    const DeviceSummary& b = devices[1];
    EXPECT_EQ(b.address, "192.168.0.51");
    EXPECT_EQ(b.files, 0u);
    EXPECT_EQ(b.bytes, 0u);
    EXPECT_EQ(b.last_event.kind(), EventKind::disconnected);
    EXPECT_EQ(b.last_event.server, ServerType::ftps);
    ASSERT_TRUE(b.last_problem) << "the problem stays after the device's later, harmless events";
    // Compares the whole detail, so the kind of TLS problem and its text must both have been kept.
    EXPECT_EQ(b.last_problem->detail, EventDetail(TlsFailed{TlsProblem::old_protocol, "TLS 1.0"}));
}

TEST(EventJournal, ADeviceWithoutProblemsHasNoLastProblem) {
    EventJournal journal;
    journal.report(at("10.0.0.9", Connected{}));
    journal.report(at("10.0.0.9", LoggedIn{"scan", false}));
    ASSERT_EQ(journal.devices().size(), 1u);
    // The last problem is an optional value that stays empty until the first problem arrives.
    EXPECT_FALSE(journal.devices()[0].last_problem);
}

// Beyond the limit the device heard from least recently makes room.
TEST(EventJournal, DeviceSummariesAreBounded) {
    // Room for three device rows; the event limit is far away, so no event is dropped.
    EventJournal journal(JournalLimits{1000, 3, 1024});
    journal.report(at("10.0.0.1", Connected{}));
    journal.report(at("10.0.0.2", Connected{}));
    journal.report(at("10.0.0.3", Connected{}));
    journal.report(at("10.0.0.1", Disconnected{}));  // 10.0.0.2 is now the quietest
    journal.report(at("10.0.0.4", Connected{}));
    std::vector<std::string> addresses;
    for (const auto& d : journal.devices()) addresses.push_back(d.address);
    EXPECT_EQ(addresses, (std::vector<std::string>{"10.0.0.1", "10.0.0.3", "10.0.0.4"}));
}

// A device that sends huge names cannot make the journal huge; a cut never
// splits a character.
TEST(EventJournal, LongTextsAreCutAtACharacterBoundary) {
    // Texts may hold 8 bytes here.
    EventJournal journal(JournalLimits{10, 10, 8});
    journal.report(at("10.0.0.1", FileReceived{"가나다라", 1, 0ms}));           // 12 bytes
    journal.report(at("10.0.0.1", LoginRefused{LoginRefusal::unknown_user, "abcdefghij", 0s}));
    journal.report(at("10.0.0.1", UploadCut{"abcdefgh", 1, "abcdefgh.part"}));
    const auto events = journal.events_after(0);
    ASSERT_EQ(events.size(), 3u);
    // Each syllable takes three bytes, so byte 8 falls inside the third one. The cut goes back to
    // 6 bytes, two whole syllables, and the ellipsis comes on top of the limit.
    EXPECT_EQ(std::get<FileReceived>(events[0].event.detail).name, "가나…");
    EXPECT_EQ(std::get<LoginRefused>(events[1].event.detail).user, "abcdefgh…");
    EXPECT_EQ(std::get<UploadCut>(events[2].event.detail).name, "abcdefgh") << "at the limit is kept whole";
    // Each text of an event is measured by itself: the name fits in 8 bytes, while the leftover's
    // 13 bytes are cut.
    EXPECT_EQ(std::get<UploadCut>(events[2].event.detail).leftover, "abcdefgh…");
}

TEST(EventJournal, ReportsFromManyThreadsAreAllCounted) {
    // With only 100 places, nearly every report also pushes out an older event, so adding and
    // dropping both happen under contention.
    EventJournal journal(JournalLimits{100, 256, 1024});
    std::atomic<int> heard{0};
    // Atomic, so the count holds whichever thread the listener is called on.
    journal.set_listener([&] { ++heard; });
    constexpr int kThreads = 8;
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it. Each thread reports under
        // its own address, which gives every thread a device row to check.
        threads.emplace_back([&journal, t] {
            const std::string peer = "10.0.1." + std::to_string(t);
            for (int i = 0; i < kEach; ++i) journal.report(at(peer, FileReceived{"x", 3, 0ms}));
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(journal.last_seq(), std::uint64_t{kThreads * kEach});
    // One call for each of the 8 × 500 = 4000 reports, all finished by the time the threads are
    // joined.
    EXPECT_EQ(heard.load(), kThreads * kEach);
    EXPECT_EQ(journal.events_after(0).size(), 100u);
    // 4000 reported less the 100 kept: 3900.
    EXPECT_EQ(journal.dropped(), std::uint64_t{kThreads * kEach - 100});
    const auto devices = journal.devices();
    ASSERT_EQ(devices.size(), std::size_t{kThreads});
    for (const auto& d : devices) {
        EXPECT_EQ(d.files, std::uint64_t{kEach}) << d.address;
        EXPECT_EQ(d.bytes, std::uint64_t{3 * kEach}) << d.address;
    }
    // The seqs of the kept events are consecutive.
    const auto kept = journal.events_after(0);
    // Starts at 1 to have a predecessor to compare with; a lost, doubled or swapped entry would
    // break the chain.
    for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i].seq, kept[i - 1].seq + 1);
}

// Once a listener is replaced it is not called again, even while other
// threads keep reporting.
TEST(EventJournal, AReplacedListenerIsNotCalledAgain) {
    EventJournal journal;
    std::atomic<bool> first_removed{false};
    std::atomic<int> late_calls{0};
    std::atomic<int> second_calls{0};
    journal.set_listener([&] {
        // Counts only calls made after the replacement is known to be complete; earlier ones are
        // expected.
        if (first_removed) ++late_calls;
    });
    std::atomic<bool> stop{false};
    std::thread reporter([&] {
        while (!stop) journal.report(at("10.0.0.1", Connected{}));
    });
    while (journal.last_seq() < 100) std::this_thread::yield();
    // At least 100 events are in by now, so the swap happens while the reporter is busy.
    journal.set_listener([&] { ++second_calls; });
    // Set only after set_listener() has returned. The test thus requires that no call of the first
    // listener is still running at that point.
    first_removed = true;
    // Another 100 events from here give a leftover first listener the chance to show itself, and
    // the second one time to be called.
    const auto seq = journal.last_seq();
    while (journal.last_seq() < seq + 100) std::this_thread::yield();
    // Removes the listener while reports still arrive. An empty std::function throws when called,
    // so the journal has to skip it.
    journal.set_listener({});
    stop = true;
    // The thread uses locals by reference and must end before they do; destroying a thread that is
    // still joinable would terminate the program.
    reporter.join();
    EXPECT_EQ(late_calls.load(), 0);
    EXPECT_GT(second_calls.load(), 0);
}

}  // namespace
}  // namespace orvalis::activity
