#include "firewall.h"

#include <array>
#include <utility>

namespace orvalis::platform {
namespace {

// The profile names as the Windows firewall settings show them.
constexpr std::array<std::pair<unsigned, const char*>, 3> kProfiles{{
    {kFirewallDomain, "도메인 네트워크"},
    {kFirewallPrivate, "개인 네트워크"},
    {kFirewallPublic, "공용 네트워크"},
}};

char fold(char c) {
    if (c == '/') return '\\';
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

bool same_program(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

const FirewallProfileState* settings_of(const FirewallState& state, unsigned profile) {
    for (const auto& p : state.profiles)
        if (p.profile == profile) return &p;
    return nullptr;
}

// The first enabled inbound rule of `executable` on `profile` with this action.
const FirewallRule* rule_for(const FirewallState& state, const std::string& executable, unsigned profile,
                             bool allow) {
    for (const auto& r : state.rules) {
        if (r.enabled && r.inbound && r.allow == allow && (r.profiles & profile) &&
            same_program(r.application, executable))
            return &r;
    }
    return nullptr;
}

}  // namespace

FirewallCheck decide_inbound(const FirewallState& state, const std::string& executable) {
    if (state.active_profiles == 0) return {FirewallVerdict::unknown, "사용 중인 네트워크 프로필을 알 수 없습니다.", true};
    std::string reasons;
    bool repairable = true;
    auto add = [&](const char* profile_name, const std::string& why) {
        if (!reasons.empty()) reasons += ' ';
        reasons += std::string(profile_name) + ": " + why;
    };
    for (const auto& [bit, name] : kProfiles) {
        if (!(state.active_profiles & bit)) continue;
        const FirewallProfileState* settings = settings_of(state, bit);
        if (!settings) return {FirewallVerdict::unknown, std::string(name) + "의 방화벽 설정을 읽지 못했습니다.", true};
        if (!settings->enabled) continue;
        if (settings->block_all_inbound) {
            add(name, "허용된 앱을 포함해 들어오는 연결을 모두 차단하도록 설정되어 있습니다.");
            repairable = false;
            continue;
        }
        if (const FirewallRule* block = rule_for(state, executable, bit, false)) {
            add(name, "'" + block->name + "' 규칙이 이 프로그램의 연결을 차단합니다.");
            continue;
        }
        if (rule_for(state, executable, bit, true) || settings->default_inbound_allow) continue;
        add(name, "이 프로그램을 허용하는 규칙이 없습니다.");
    }
    if (reasons.empty()) return {FirewallVerdict::allowed, {}, true};
    if (state.local_rules_ignored) {
        reasons += " 그룹 정책이 이 PC에서 추가한 방화벽 규칙을 적용하지 않습니다.";
        repairable = false;
    }
    return {FirewallVerdict::blocked, reasons, repairable};
}

}  // namespace orvalis::platform
