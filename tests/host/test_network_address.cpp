// Local address discovery: the chain of methods and its log lines (with the
// system facilities replaced), the cache, the private-address test, and the
// real probes on loopback.

#include "host/network_utils.h"

#include "test_network_support.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#endif

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace orvalis {
namespace {

using test::LogCapture;
using test::LogRecord;

// Registration happens while globals are initialised, before the tests run. GoogleTest owns the
// environment and deletes it, so the pointer must not be freed here; it exists to give the call a
// place at namespace scope.
const auto* const isolated_home = ::testing::AddGlobalTestEnvironment(new test::IsolatedHome);

constexpr const char* kNetworkLogger = "orvalis_receiver.network";

// A scripted network: what each facility answers, which ones were asked (with
// their arguments) and a clock the test moves by hand.
struct FakeNetwork {
    // Both route answers, the host name and the empty scan default to finding nothing. A test sets
    // only the step it is about, and the search runs through the others.
    ProbeResult route = ProbeResult::failed("Network is unreachable");  // towards 8.8.8.8
    ProbeResult host = ProbeResult::failed("Name or service not known");
    InterfaceScanResult scan;
    ProbeResult last = ProbeResult::failed("Network is unreachable");  // towards 1.1.1.1
    // An arbitrary start. The cache tests work with differences from it, such as 1'000'000.0 +
    // 59.999.
    double now = 1'000'000.0;
    std::vector<std::string> calls;

    // The lambdas hold this object's address and read its fields when called. It must therefore
    // outlive the finder and stay where it is, and a test can change an answer after the finder
    // was built.
    AddressProbes probes() {
        AddressProbes p;
        p.route_probe = [this](const std::string& target, int port, double timeout) {
            // The timeout is cut to a whole number for the text, so 2.0 is recorded as "timeout 2"
            // and 0.0 as "timeout 0", matching the two constants below.
            calls.push_back("route " + target + ":" + std::to_string(port) + " timeout " +
                            std::to_string(static_cast<int>(timeout)));
            if (target == "8.8.8.8") return route;
            if (target == "1.1.1.1") return last;
            // The finder turns a throwing facility into a failed step, so a wrong target does not
            // end the test run; it shows up as a mismatch in the recorded calls and the log.
            throw std::logic_error("unexpected probe target " + target);
        };
        p.host_name_probe = [this] {
            calls.push_back("host");
            return host;
        };
        p.interface_scan = [this] {
            calls.push_back("scan");
            return scan;
        };
        p.clock = [this] { return now; };
        return p;
    }
};

const std::string kFirstProbe = "route 8.8.8.8:80 timeout 2";
const std::string kLastProbe = "route 1.1.1.1:80 timeout 0";

// The status keeps its default, which the finder treats as a listing that worked: the case with
// only a loopback interface logs no scan warning.
InterfaceScanResult interfaces(std::vector<std::string> addresses) {
    InterfaceScanResult r;
    r.addresses = std::move(addresses);
    return r;
}

InterfaceScanResult scan_status(InterfaceScanResult::Status status, std::string error = {}) {
    InterfaceScanResult r;
    r.status = status;
    r.error = std::move(error);
    return r;
}

LogRecord warning(std::string text) { return {"WARNING", std::move(text)}; }
LogRecord info(std::string text) { return {"INFO", std::move(text)}; }
LogRecord error(std::string text) { return {"ERROR", std::move(text)}; }

// ---- The chain ----------------------------------------------------------

struct ChainCase {
    const char* name;
    ProbeResult route;
    ProbeResult host;
    InterfaceScanResult scan;
    ProbeResult last;
    // Besides allowing a cached answer, this decides whether an address from the interface scan is
    // logged: with the cache on, that step is silent.
    bool use_cache;
    std::string expected_address;
    // Compared as a complete sequence, so a facility asked too often, too early or after an
    // address was already accepted fails the case.
    std::vector<std::string> expected_calls;
    std::vector<LogRecord> expected_logs;
};

// The reason stands in the middle of a fixed sentence. For a probe that failed it is the probe's
// own error; for an address that was found but refused it is "Invalid private IP". That is why a
// refused address logs two warnings, one naming the address and one closing the step.
const std::string kRouteUnreachable = "외부 연결을 통한 IP 확인 실패: Network is unreachable, 대체 방법 시도";
const std::string kRouteNotPrivate = "외부 연결을 통한 IP 확인 실패: Invalid private IP, 대체 방법 시도";
const std::string kHostUnknown = "호스트명으로 IP 가져오기 실패: Name or service not known, 인터페이스 검색 시도";
const std::string kHostNotPrivate = "호스트명으로 IP 가져오기 실패: Invalid hostname IP, 인터페이스 검색 시도";

std::vector<ChainCase> chain_cases() {
    const auto unreachable = ProbeResult::failed("Network is unreachable");
    const auto unknown_host = ProbeResult::failed("Name or service not known");
    // The full order when no earlier step is satisfied: route, host name, interfaces, then the
    // second route target with a zero timeout.
    const std::vector<std::string> all_calls = {kFirstProbe, "host", "scan", kLastProbe};
    return {
        {"PrivateRouteAddressEndsTheSearch", ProbeResult::found("192.168.0.23"), unknown_host, interfaces({}),
         unreachable, false, "192.168.0.23", {kFirstProbe}, {}},
        {"PrivateRouteAddressWithCacheOn", ProbeResult::found("10.20.30.40"), unknown_host, interfaces({}),
         unreachable, true, "10.20.30.40", {kFirstProbe}, {}},
        {"PublicRouteAddressFallsBackToHostName", ProbeResult::found("203.0.113.5"), ProbeResult::found("10.0.0.7"),
         interfaces({}), unreachable, false, "10.0.0.7", {kFirstProbe, "host"},
         {warning("비정상적인 IP 주소 감지: 203.0.113.5, 대체 방법 시도"), warning(kRouteNotPrivate)}},
        {"LinkLocalRouteAddressIsRejected", ProbeResult::found("169.254.10.20"), ProbeResult::found("172.16.4.4"),
         interfaces({}), unreachable, false, "172.16.4.4", {kFirstProbe, "host"},
         {warning("비정상적인 IP 주소 감지: 169.254.10.20, 대체 방법 시도"), warning(kRouteNotPrivate)}},
        {"SharedRouteAddressIsRejected", ProbeResult::found("100.64.1.2"), ProbeResult::found("192.168.9.9"),
         interfaces({}), unreachable, false, "192.168.9.9", {kFirstProbe, "host"},
         {warning("비정상적인 IP 주소 감지: 100.64.1.2, 대체 방법 시도"), warning(kRouteNotPrivate)}},
        {"FailedRouteProbeFallsBackToHostName", unreachable, ProbeResult::found("192.168.77.1"), interfaces({}),
         unreachable, false, "192.168.77.1", {kFirstProbe, "host"}, {warning(kRouteUnreachable)}},
        {"InterfaceScanTakesFirstPrivateAddressAndSaysSoWithoutCache", unreachable,
         ProbeResult::found("127.0.1.1"),
         interfaces({"127.0.0.1", "169.254.3.4", "100.64.0.9", "8.8.4.4", "172.20.0.3", "192.168.0.2"}), unreachable,
         false, "172.20.0.3", {kFirstProbe, "host", "scan"},
         {warning(kRouteUnreachable), warning("호스트명 IP도 비정상적: 127.0.1.1, 인터페이스 검색 시도"),
          warning(kHostNotPrivate), info("인터페이스에서 IP 주소 확인: 172.20.0.3")}},
        {"InterfaceScanIsSilentWithCacheOn", unreachable, unknown_host, interfaces({"127.0.0.1", "10.1.1.1"}),
         unreachable, true, "10.1.1.1", {kFirstProbe, "host", "scan"},
         {warning(kRouteUnreachable), warning(kHostUnknown)}},
        {"PublicAddressEverywhereIsTakenFromTheLastProbe", ProbeResult::found("198.51.100.7"),
         ProbeResult::found("198.51.100.7"), interfaces({"127.0.0.1", "198.51.100.7"}),
         ProbeResult::found("198.51.100.7"), false, "198.51.100.7", all_calls,
         {warning("비정상적인 IP 주소 감지: 198.51.100.7, 대체 방법 시도"), warning(kRouteNotPrivate),
          warning("호스트명 IP도 비정상적: 198.51.100.7, 인터페이스 검색 시도"), warning(kHostNotPrivate),
          warning("마지막 방법으로 IP 확인: 198.51.100.7")}},
        {"LastProbeAcceptsLinkLocalAfterUnsupportedInterfaceListing", unreachable, unknown_host,
         scan_status(InterfaceScanResult::Status::unsupported), ProbeResult::found("169.254.9.9"), true,
         "169.254.9.9", all_calls,
         {warning(kRouteUnreachable), warning(kHostUnknown),
          warning("이 시스템에서는 네트워크 인터페이스 목록을 가져올 수 없음, 기본 방법 사용"),
          warning("마지막 방법으로 IP 확인: 169.254.9.9")}},
        {"NothingFoundGivesUnknownText", unreachable, ProbeResult::found("127.0.0.1"),
         scan_status(InterfaceScanResult::Status::failed, "Operation not permitted"), unreachable, false,
         "알 수 없음", all_calls,
         {warning(kRouteUnreachable), warning("호스트명 IP도 비정상적: 127.0.0.1, 인터페이스 검색 시도"),
          warning(kHostNotPrivate), warning("인터페이스 검색 실패: Operation not permitted"),
          error("모든 IP 확인 방법 실패, 알 수 없음 반환")}},
        {"OnlyLoopbackInterfacesGiveUnknownText", unreachable, ProbeResult::found("127.0.1.1"),
         interfaces({"127.0.0.1"}), unreachable, true, "알 수 없음", all_calls,
         {warning(kRouteUnreachable), warning("호스트명 IP도 비정상적: 127.0.1.1, 인터페이스 검색 시도"),
          warning(kHostNotPrivate), error("모든 IP 확인 방법 실패, 알 수 없음 반환")}},
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name; otherwise a
// failure would show the raw bytes of the struct.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class AddressChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(AddressChain, ReturnsAddressAsksFacilitiesAndLogsInOrder) {
    const ChainCase& c = GetParam();
    FakeNetwork net;
    net.route = c.route;
    net.host = c.host;
    net.scan = c.scan;
    net.last = c.last;
    LocalAddressFinder finder(net.probes());

    LogCapture logs(kNetworkLogger);
    EXPECT_EQ(finder.get_local_ip(c.use_cache), c.expected_address);
    EXPECT_EQ(net.calls, c.expected_calls);
    // The comparison covers level, text and order, and an empty expectation means the search must
    // stay silent.
    EXPECT_EQ(logs.records(), c.expected_logs);
}

// The case names become part of the test names, so they have to be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Steps, AddressChain, ::testing::ValuesIn(chain_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AddressChainFaults, ThrowingFacilitiesCountAsFailedStepsWithTheirText) {
    AddressProbes probes;
    probes.route_probe = [](const std::string& target, int, double) -> ProbeResult {
        if (target == "8.8.8.8") throw std::runtime_error("socket exploded");
        // This address is not private either, which only the last step lets through, so the result
        // also proves that three throwing facilities did not end the search.
        return ProbeResult::found("192.0.2.44");
    };
    probes.host_name_probe = []() -> ProbeResult { throw std::runtime_error("resolver gone"); };
    probes.interface_scan = []() -> InterfaceScanResult { throw std::runtime_error("no ifaddrs"); };
    probes.clock = [] { return 5.0; };
    LocalAddressFinder finder(probes);

    LogCapture logs(kNetworkLogger);
    EXPECT_EQ(finder.get_local_ip(false), "192.0.2.44");
    // The exception's text appears exactly where the error of a failed probe would, so a reader of
    // the log sees the same sentence for both.
    std::vector<LogRecord> expected = {
        warning("외부 연결을 통한 IP 확인 실패: socket exploded, 대체 방법 시도"),
        warning("호스트명으로 IP 가져오기 실패: resolver gone, 인터페이스 검색 시도"),
        warning("인터페이스 검색 실패: no ifaddrs"),
        warning("마지막 방법으로 IP 확인: 192.0.2.44"),
    };
    EXPECT_EQ(logs.records(), expected);
}

// ---- The cache ----------------------------------------------------------

class AddressCache : public ::testing::Test {
protected:
    FakeNetwork net;
    // The initialiser calls net.probes(), whose lambdas point into net, so net has to be declared
    // first: members are constructed in the order of declaration.
    LocalAddressFinder finder{net.probes()};

    // The first discovery: the route probe finds 192.168.1.10 at time `now`.
    void discover_first() {
        net.route = ProbeResult::found("192.168.1.10");
        ASSERT_EQ(finder.get_local_ip(), "192.168.1.10");
        // Cleared so that the call lists checked in the tests hold only the work done after this
        // first discovery.
        net.calls.clear();
        net.route = ProbeResult::found("192.168.1.99");  // the network has changed since
    }
};

TEST_F(AddressCache, FreshEntryIsReturnedWithoutAnyNetworkWork) {
    discover_first();
    for (double later : {0.0, 1.0, 59.999}) {
        // Set from the fixed start rather than added up, so each offset is the entry's age. With
        // the default timeout of 60 seconds, 59.999 is still fresh.
        net.now = 1'000'000.0 + later;
        EXPECT_EQ(finder.get_local_ip(), "192.168.1.10") << "after " << later << " s";
    }
    EXPECT_TRUE(net.calls.empty());
}

TEST_F(AddressCache, EntryExpiresAfterTheTimeout) {
    discover_first();
    net.now += 60.0;  // exactly the timeout: no longer "less than" it
    EXPECT_EQ(finder.get_local_ip(), "192.168.1.99");
    // One probe is enough, since the new route address is private and ends the search at the first
    // step.
    EXPECT_EQ(net.calls, std::vector<std::string>{kFirstProbe});
}

TEST_F(AddressCache, CustomTimeoutIsHonoured) {
    discover_first();
    net.now += 4.0;
    // At an age of 4 seconds the entry is fresh for a limit of 5 and stale for 3. The order
    // matters: if this hit renewed the entry's date, its age would be 0 in the next call and the
    // old address would come back.
    EXPECT_EQ(finder.get_local_ip(true, 5.0), "192.168.1.10");
    EXPECT_EQ(finder.get_local_ip(true, 3.0), "192.168.1.99");
}

TEST_F(AddressCache, CacheOffSearchesEveryTimeAndRefreshesTheEntry) {
    discover_first();
    EXPECT_EQ(finder.get_local_ip(false), "192.168.1.99");
    net.route = ProbeResult::found("10.9.9.9");
    EXPECT_EQ(finder.get_local_ip(false), "10.9.9.9");
    // Two probes for two calls: the entry was fresh both times and was still not used for the
    // answer.
    EXPECT_EQ(net.calls, (std::vector<std::string>{kFirstProbe, kFirstProbe}));

    // The cached call now sees the latest discovery, dated by it.
    net.calls.clear();
    net.now += 30.0;
    EXPECT_EQ(finder.get_local_ip(true), "10.9.9.9");
    EXPECT_TRUE(net.calls.empty());
}

TEST_F(AddressCache, UnknownResultIsNotCached) {
    // Every facility fails by default here. The clock does not move before the next call, so a
    // stored failure text would still be fresh and would be returned in place of 192.168.5.5.
    EXPECT_EQ(finder.get_local_ip(), "알 수 없음");
    net.calls.clear();
    net.route = ProbeResult::found("192.168.5.5");
    EXPECT_EQ(finder.get_local_ip(), "192.168.5.5");
    EXPECT_EQ(net.calls, std::vector<std::string>{kFirstProbe});
}

TEST_F(AddressCache, AddressesFromLaterStepsAreCachedToo) {
    net.scan = interfaces({"172.31.0.8"});
    EXPECT_EQ(finder.get_local_ip(), "172.31.0.8");
    net.calls.clear();
    EXPECT_EQ(finder.get_local_ip(), "172.31.0.8");
    EXPECT_TRUE(net.calls.empty());

    // A second network with its own finder is needed, because the first finder already holds an
    // entry and would answer without reaching its last step. The address here is public, so being
    // private is no condition for being cached.
    FakeNetwork other;
    other.last = ProbeResult::found("203.0.113.1");
    LocalAddressFinder last_only(other.probes());
    EXPECT_EQ(last_only.get_local_ip(), "203.0.113.1");
    other.calls.clear();
    EXPECT_EQ(last_only.get_local_ip(), "203.0.113.1");
    EXPECT_TRUE(other.calls.empty());
}

TEST(AddressCacheThreads, ConcurrentCallersAllGetTheAddress) {
    // Atomic because the finder may run the probe in several threads at once; wrong below is
    // shared between the threads in the same way.
    std::atomic<int> probes_run{0};
    AddressProbes probes;
    probes.route_probe = [&](const std::string&, int, double) {
        ++probes_run;
        return ProbeResult::found("192.168.44.1");
    };
    probes.host_name_probe = [] { return ProbeResult::failed("unused"); };
    probes.interface_scan = [] { return InterfaceScanResult{}; };
    // Time stands still, so an entry never expires. Probes come only from calls that bypass the
    // cache and from those that start before the first address is stored.
    probes.clock = [] { return 100.0; };
    LocalAddressFinder finder(probes);

    constexpr int kThreads = 8;
    constexpr int kCalls = 500;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // The thread number shifts the pattern, so threads bypass the cache at different
                // rounds. About one call in three does so: 1333 of the 4000, which leaves plenty
                // of cached calls for the upper bound below.
                if (finder.get_local_ip((i + t) % 3 != 0) != "192.168.44.1") ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(probes_run.load(), 1);
    EXPECT_LT(probes_run.load(), kThreads * kCalls);  // the cached calls did no probing
}

// A caller that only needs the cached address is not held up by another
// caller's probe: the probes run outside the cache's lock.
TEST(AddressCacheThreads, CachedLookupDoesNotWaitForARunningProbe) {
    // The mutex guards probing and lookup_done, through which the two threads take turns;
    // block_next_probe is atomic and needs no lock.
    std::mutex m;
    std::condition_variable cv;
    bool probing = false;
    bool lookup_done = false;
    std::atomic<bool> block_next_probe{false};

    AddressProbes probes;
    probes.route_probe = [&](const std::string&, int, double) {
        // The exchange lets exactly one probe block. The probe that fills the cache runs before
        // the flag is set, and one that came after the blocked one would pass straight through.
        if (block_next_probe.exchange(false)) {
            std::unique_lock lock(m);
            probing = true;
            cv.notify_all();
            // Bounded wait so that a regression fails instead of hanging.
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return lookup_done; });
        }
        return ProbeResult::found("10.0.0.5");
    };
    probes.host_name_probe = [] { return ProbeResult::failed("unused"); };
    probes.interface_scan = [] { return InterfaceScanResult{}; };
    probes.clock = [] { return 100.0; };
    LocalAddressFinder finder(probes);
    ASSERT_EQ(finder.get_local_ip(), "10.0.0.5");  // fills the cache

    block_next_probe = true;
    // The cache is bypassed, so this thread has to probe although a fresh entry exists.
    std::thread searcher([&] { finder.get_local_ip(false); });
    {
        std::unique_lock lock(m);
        // The lookup must not start before the other thread is inside its probe. The predicate
        // also covers a notification that came before this wait began.
        cv.wait(lock, [&] { return probing; });
    }
    EXPECT_EQ(finder.get_local_ip(true), "10.0.0.5");
    {
        std::lock_guard lock(m);
        // Changed under the mutex, so the waiting probe cannot check the flag, miss the change and
        // then go to sleep after the notification.
        lookup_done = true;
    }
    cv.notify_all();
    // The thread uses the finder, the mutex and the condition variable by reference, so it must
    // end before they are destroyed here.
    searcher.join();
}

// ---- Private addresses --------------------------------------------------

struct PrivateCase {
    const char* text;
    bool expected;
};

void PrintTo(const PrivateCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// A test name for the text: letters and digits kept, everything else "_".
std::string case_name(std::size_t index, std::string_view text) {
    // The index keeps names apart where the texts would collapse into underscores. "10.1.2" at
    // index 18 becomes "Case18_10_1_2".
    std::string name = "Case" + std::to_string(index) + "_";
    // Read as unsigned char because isalnum is undefined for negative values, which the bytes of
    // the Korean text would be where char is signed.
    for (unsigned char ch : text) name += std::isalnum(ch) ? static_cast<char>(ch) : '_';
    return name;
}

class PrivateAddress : public ::testing::TestWithParam<PrivateCase> {};

TEST_P(PrivateAddress, FollowsTheFirstTwoNumbers) {
    EXPECT_EQ(is_private_ip(GetParam().text), GetParam().expected) << "\"" << GetParam().text << "\"";
}

// Exactly four parts are required, so "10.1.2" and "10.1.2.3.4" fail, but only the first two have
// to be numbers: "192.168.x.y" passes and "10.x.1.1" does not. 172.15 and 172.32 lie just outside
// the 16 to 31 range. The long row of nines fits no integer type and has to give false rather than
// wrap or throw, and "1O" is spelt with a letter.
INSTANTIATE_TEST_SUITE_P(
    Table, PrivateAddress,
    ::testing::Values(PrivateCase{"10.0.0.1", true}, PrivateCase{"10.255.255.255", true},
                      PrivateCase{"172.16.0.1", true}, PrivateCase{"172.31.255.255", true},
                      PrivateCase{"192.168.0.1", true}, PrivateCase{"192.168.255.254", true},
                      PrivateCase{"10.0.999.7", true},  // only the first two parts count
                      PrivateCase{"192.168.x.y", true}, PrivateCase{"172.15.255.255", false},
                      PrivateCase{"172.32.0.1", false}, PrivateCase{"192.169.0.1", false},
                      PrivateCase{"192.167.0.1", false}, PrivateCase{"11.0.0.1", false},
                      PrivateCase{"127.0.0.1", false}, PrivateCase{"169.254.1.1", false},
                      PrivateCase{"100.64.0.1", false}, PrivateCase{"8.8.8.8", false},
                      PrivateCase{"0.0.0.0", false}, PrivateCase{"10.1.2", false}, PrivateCase{"10.1.2.3.4", false},
                      PrivateCase{"", false}, PrivateCase{"...", false}, PrivateCase{"abc.1.2.3", false},
                      PrivateCase{"10.x.1.1", false}, PrivateCase{"1O.0.0.1", false},
                      PrivateCase{"99999999999999999999999.0.0.1", false}, PrivateCase{"알 수 없음", false}),
    [](const auto& info) { return case_name(info.index, info.param.text); });

// ---- The real facilities, on loopback only ------------------------------

// The process's open descriptors (Windows: its open handles, sockets
// among them).
std::size_t open_descriptors() {
#ifdef _WIN32
    DWORD n = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &n);
    return n;
#else
    std::size_t n = 0;
    // Listing the folder opens a descriptor of its own, which is counted too. Every call includes
    // it, so a comparison of two counts is not affected.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
#endif
}

TEST(SystemProbes, RouteProbeReportsTheLocalAddressOfTheRoute) {
    AddressProbes probes = AddressProbes::system();
    ProbeResult r = probes.route_probe("127.0.0.1", 80, 2.0);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.address, "127.0.0.1");
    // A zero timeout has to work as well, because the finder's last step passes exactly that.
    EXPECT_EQ(probes.route_probe("127.0.0.1", 80, 0.0).address, "127.0.0.1");
}

TEST(SystemProbes, FailedRouteProbeGivesTheSystemsReason) {
    // Connecting to the broadcast address without SO_BROADCAST is refused
    // locally, so nothing leaves the machine.
    ProbeResult r = AddressProbes::system().route_probe("255.255.255.255", 80, 2.0);
    EXPECT_FALSE(r.ok());
#ifdef _WIN32
    // The system's text for WSAEACCES.
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, WSAEACCES, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = text ? text : L"";
    ::LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L'.')) wide.pop_back();
    // The system's message ends in a full stop and a line break. They are stripped above because
    // the probe's error is expected without them, ready to stand inside a log sentence.
    EXPECT_EQ(testenv::path_of(r.error).wstring(), wide);
#else
    EXPECT_EQ(r.error, "Permission denied");
#endif
}

TEST(SystemProbes, RouteProbeClosesItsSocketOnEveryPath) {
    AddressProbes probes = AddressProbes::system();
    std::size_t before = open_descriptors();
    // Both the successful and the refused path run 50 times, so a socket left open on either one
    // would raise the count by 50, well clear of chance.
    for (int i = 0; i < 50; ++i) {
        probes.route_probe("127.0.0.1", 80, 2.0);
        probes.route_probe("255.255.255.255", 80, 0.0);
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST(SystemProbes, InterfaceScanListsLoopback) {
    InterfaceScanResult r = AddressProbes::system().interface_scan();
    ASSERT_EQ(r.status, InterfaceScanResult::Status::ok) << r.error;
    // Loopback is the one address a test can expect on any machine; the scan reports it
    // unfiltered, and sorting out unsuitable addresses is left to the finder.
    EXPECT_NE(std::find(r.addresses.begin(), r.addresses.end(), "127.0.0.1"), r.addresses.end());
}

TEST(SystemProbes, ProcessWideLookupGivesAnAddressOrTheUnknownText) {
    // A UDP connect sends no datagram, so this does no traffic either.
    std::string address = get_local_ip(false);
    in_addr parsed{};
    // The result depends on the machine the test runs on, so only its form is checked: the fixed
    // text, or something that parses as an IPv4 address.
    EXPECT_TRUE(address == kUnknownAddress || ::inet_pton(AF_INET, address.c_str(), &parsed) == 1) << address;
    // The unknown text is never cached, so a second call would search again and could differ. A
    // real address was stored by the call above, and the cached lookup has to return that one.
    if (address != kUnknownAddress) {
        EXPECT_EQ(get_local_ip(true), address);
    }
}

}  // namespace
}  // namespace orvalis
