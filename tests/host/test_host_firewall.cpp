// The firewall decision (platform/firewall.h decide_inbound) over states of
// a fake firewall: which profiles are active, their settings and the rules.

#include "platform/firewall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvalis::platform;

namespace {

const std::string kExe = R"(C:\Program Files\OrvalisScanUtility\OrvalisScanUtility.exe)";
const std::string kOther = R"(C:\Program Files\Other\Other.exe)";
constexpr unsigned kAll = kFirewallDomain | kFirewallPrivate | kFirewallPublic;

FirewallProfileState on(unsigned profile) { return {profile, true, false, false}; }
FirewallProfileState off(unsigned profile) { return {profile, false, false, false}; }

FirewallRule allow(const std::string& app, unsigned profiles = kAll, std::string name = "Allow") {
    return {std::move(name), app, true, true, true, profiles};
}
FirewallRule block(const std::string& app, unsigned profiles = kAll, std::string name = "Orvalis Printer Receiver") {
    return {std::move(name), app, true, true, false, profiles};
}

struct Case {
    const char* name;
    FirewallState state;
    FirewallVerdict verdict;
    bool repairable = true;
    // Part of the reason, for a blocked verdict.
    const char* reason = "";
};

TEST(FirewallDecision, VerdictsOverFakeFirewallStates) {
    FirewallRule disabled_allow = allow(kExe);
    disabled_allow.enabled = false;
    FirewallRule disabled_block = block(kExe);
    disabled_block.enabled = false;
    FirewallRule outbound_allow = allow(kExe);
    outbound_allow.inbound = false;
    FirewallRule every_program = allow("");
    FirewallProfileState block_all = on(kFirewallPrivate);
    block_all.block_all_inbound = true;
    FirewallProfileState default_allow = on(kFirewallPrivate);
    default_allow.default_inbound_allow = true;
    FirewallState ignored_local{kFirewallPrivate, {on(kFirewallPrivate)}, {}, true};
    FirewallState ignored_but_allowed{kFirewallPrivate, {on(kFirewallPrivate)}, {allow(kExe)}, true};

    const std::vector<Case> cases = {
        {"firewall off on all profiles", {kAll, {off(1), off(2), off(4)}, {}}, FirewallVerdict::allowed},
        {"off on the active profile, on elsewhere", {kFirewallPrivate, {on(1), off(2), on(4)}, {}},
         FirewallVerdict::allowed},
        {"allow rule of this program on the active profile",
         {kFirewallPrivate, {on(kFirewallPrivate)}, {allow(kExe, kFirewallPrivate)}},
         FirewallVerdict::allowed},
        {"allow rule of every profile", {kFirewallPublic, {on(kFirewallPublic)}, {allow(kExe)}},
         FirewallVerdict::allowed},
        {"no rule at all", {kFirewallPrivate, {on(kFirewallPrivate)}, {}}, FirewallVerdict::blocked, true,
         "개인 네트워크: 이 프로그램을 허용하는 규칙이 없습니다."},
        {"allow rule of another program only", {kFirewallPrivate, {on(kFirewallPrivate)}, {allow(kOther)}},
         FirewallVerdict::blocked, true, "허용하는 규칙이 없습니다"},
        {"allow rule of every program (no program named) does not count",
         {kFirewallPrivate, {on(kFirewallPrivate)}, {every_program}}, FirewallVerdict::blocked},
        {"allow rule on an inactive profile only",
         {kFirewallPublic, {on(kFirewallPublic)}, {allow(kExe, kFirewallDomain | kFirewallPrivate)}},
         FirewallVerdict::blocked, true, "공용 네트워크"},
        {"block rule beats an allow rule",
         {kFirewallPrivate, {on(kFirewallPrivate)}, {allow(kExe), block(kExe, kFirewallPrivate, "Dismissed")}},
         FirewallVerdict::blocked, true, "'Dismissed' 규칙이 이 프로그램의 연결을 차단합니다."},
        {"block rule on an inactive profile does not count",
         {kFirewallPrivate, {on(kFirewallPrivate)}, {allow(kExe), block(kExe, kFirewallPublic)}},
         FirewallVerdict::allowed},
        {"block rule of another program does not count",
         {kFirewallPrivate, {on(kFirewallPrivate)}, {allow(kExe), block(kOther)}}, FirewallVerdict::allowed},
        {"disabled allow rule is ignored", {kFirewallPrivate, {on(kFirewallPrivate)}, {disabled_allow}},
         FirewallVerdict::blocked},
        {"disabled block rule is ignored",
         {kFirewallPrivate, {on(kFirewallPrivate)}, {disabled_block, allow(kExe)}}, FirewallVerdict::allowed},
        {"outbound allow rule does not count", {kFirewallPrivate, {on(kFirewallPrivate)}, {outbound_allow}},
         FirewallVerdict::blocked},
        {"path compare ignores case and the kind of slash",
         {kFirewallPrivate,
          {on(kFirewallPrivate)},
          {allow("c:/program files/orvalisscanutility/ORVALISSCANUTILITY.EXE")}},
         FirewallVerdict::allowed},
        {"a longer path is another program",
         {kFirewallPrivate, {on(kFirewallPrivate)}, {allow(kExe + ".bak")}}, FirewallVerdict::blocked},
        {"block all inbound traffic beats the allow rule", {kFirewallPrivate, {block_all}, {allow(kExe)}},
         FirewallVerdict::blocked, false, "모두 차단"},
        {"unmatched connections allowed by default", {kFirewallPrivate, {default_allow}, {}},
         FirewallVerdict::allowed},
        {"block rule beats the default allow", {kFirewallPrivate, {default_allow}, {block(kExe)}},
         FirewallVerdict::blocked},
        {"two active profiles, one without a rule",
         {kFirewallDomain | kFirewallPublic, {on(1), on(4)}, {allow(kExe, kFirewallDomain)}},
         FirewallVerdict::blocked, true, "공용 네트워크"},
        {"two active profiles, both covered",
         {kFirewallDomain | kFirewallPublic, {on(1), on(4)}, {allow(kExe, kFirewallDomain), allow(kExe, 4)}},
         FirewallVerdict::allowed},
        {"group policy ignores the PC's own rules", ignored_local, FirewallVerdict::blocked, false, "그룹 정책"},
        {"group policy note only where it blocks", ignored_but_allowed, FirewallVerdict::allowed},
        {"no active profile", {0, {on(1), on(2), on(4)}, {}}, FirewallVerdict::unknown},
        {"active profile without its settings", {kFirewallPublic, {on(kFirewallPrivate)}, {allow(kExe)}},
         FirewallVerdict::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FirewallCheck check = decide_inbound(c.state, kExe);
        EXPECT_EQ(check.verdict, c.verdict) << check.reason;
        if (c.verdict == FirewallVerdict::blocked) {
            EXPECT_EQ(check.repairable, c.repairable);
            EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
        }
        if (c.verdict == FirewallVerdict::allowed) {
            EXPECT_TRUE(check.reason.empty()) << check.reason;
        }
        if (c.verdict == FirewallVerdict::unknown) {
            EXPECT_FALSE(check.reason.empty());
        }
    }
}

TEST(FirewallDecision, ReasonNamesEachBlockedProfile) {
    const FirewallState state{kFirewallPrivate | kFirewallPublic,
                              {on(kFirewallPrivate), on(kFirewallPublic)},
                              {block(kExe, kFirewallPrivate, "Old block")}};
    const FirewallCheck check = decide_inbound(state, kExe);
    ASSERT_EQ(check.verdict, FirewallVerdict::blocked);
    EXPECT_EQ(check.reason,
              "개인 네트워크: 'Old block' 규칙이 이 프로그램의 연결을 차단합니다. "
              "공용 네트워크: 이 프로그램을 허용하는 규칙이 없습니다.");
}

}  // namespace
