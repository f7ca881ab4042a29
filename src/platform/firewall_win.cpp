#include "firewall.h"

#include "com_win.h"
#include "process.h"
#include "wide_text_win.h"

#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace orvalis::platform {
namespace {

using detail::ComPtr;

struct Bstr {
    BSTR b = nullptr;
    Bstr() = default;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() {
        if (b) ::SysFreeString(b);
    }
    std::wstring text() const { return b ? std::wstring(b, ::SysStringLen(b)) : std::wstring(); }
};

// Rules may name their program with environment variables (%ProgramFiles%).
std::wstring expanded(const std::wstring& text) {
    if (text.find(L'%') == std::wstring::npos) return text;
    const DWORD n = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (n == 0) return text;
    std::wstring out(n, L'\0');
    const DWORD written = ::ExpandEnvironmentStringsW(text.c_str(), out.data(), n);
    if (written == 0 || written > n) return text;
    out.resize(written - 1);
    return out;
}

// The system compares program paths without regard to case, also of
// letters beyond ASCII: both sides are upper-cased here the way the file
// system does it, before the decision's own ASCII-only comparison.
std::string comparable_path(const std::wstring& path) {
    const std::wstring full = expanded(path);
    if (full.empty()) return {};
    const int size = static_cast<int>(full.size());
    const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(), size, nullptr, 0, nullptr,
                                  nullptr, 0);
    if (n <= 0) return detail::to_utf8(full);
    std::wstring upper(static_cast<std::size_t>(n), L'\0');
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(), size, upper.data(), n, nullptr, nullptr, 0);
    return detail::to_utf8(upper);
}

// One rule of the collection; false for a rule that names no program (it
// does not decide about this program alone) or cannot be read.
bool read_rule(IDispatch* item, FirewallRule& out) {
    ComPtr<INetFwRule> rule;
    if (FAILED(item->QueryInterface(__uuidof(INetFwRule), rule.out()))) return false;
    Bstr application;
    if (FAILED(rule.p->get_ApplicationName(&application.b))) return false;
    out.application = comparable_path(application.text());
    if (out.application.empty()) return false;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_IN;
    NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
    long profiles = 0;
    Bstr name;
    if (FAILED(rule.p->get_Enabled(&enabled)) || FAILED(rule.p->get_Direction(&direction)) ||
        FAILED(rule.p->get_Action(&action)) || FAILED(rule.p->get_Profiles(&profiles)))
        return false;
    rule.p->get_Name(&name.b);
    out.name = detail::to_utf8(name.text());
    out.enabled = enabled != VARIANT_FALSE;
    out.inbound = direction == NET_FW_RULE_DIR_IN;
    out.allow = action == NET_FW_ACTION_ALLOW;
    out.profiles = static_cast<unsigned>(profiles);
    return true;
}

// The firewall policy's state; on failure the step that failed in `error`.
bool read_state(FirewallState& state, std::string& error) {
    detail::ComScope com;
    if (!com.usable()) {
        error = "COM is not available on this thread";
        return false;
    }
    ComPtr<INetFwPolicy2> policy;
    HRESULT hr = ::CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwPolicy2),
                                    policy.out());
    if (FAILED(hr)) {
        error = detail::hresult_text("NetFwPolicy2", hr);
        return false;
    }
    long active = 0;
    if (FAILED(hr = policy.p->get_CurrentProfileTypes(&active))) {
        error = detail::hresult_text("CurrentProfileTypes", hr);
        return false;
    }
    state.active_profiles = static_cast<unsigned>(active) & (kFirewallDomain | kFirewallPrivate | kFirewallPublic);
    bool any_enabled = false;
    for (unsigned bit : {kFirewallDomain, kFirewallPrivate, kFirewallPublic}) {
        if (!(state.active_profiles & bit)) continue;
        const auto type = static_cast<NET_FW_PROFILE_TYPE2>(bit);
        VARIANT_BOOL enabled = VARIANT_TRUE;
        VARIANT_BOOL block_all = VARIANT_FALSE;
        NET_FW_ACTION default_action = NET_FW_ACTION_BLOCK;
        if (FAILED(hr = policy.p->get_FirewallEnabled(type, &enabled)) ||
            FAILED(hr = policy.p->get_BlockAllInboundTraffic(type, &block_all)) ||
            FAILED(hr = policy.p->get_DefaultInboundAction(type, &default_action))) {
            error = detail::hresult_text("profile settings", hr);
            return false;
        }
        FirewallProfileState p;
        p.profile = bit;
        p.enabled = enabled != VARIANT_FALSE;
        p.block_all_inbound = block_all != VARIANT_FALSE;
        p.default_inbound_allow = default_action == NET_FW_ACTION_ALLOW;
        state.profiles.push_back(p);
        any_enabled = any_enabled || p.enabled;
    }
    NET_FW_MODIFY_STATE modify = NET_FW_MODIFY_STATE_OK;
    if (SUCCEEDED(policy.p->get_LocalPolicyModifyState(&modify)))
        state.local_rules_ignored = modify == NET_FW_MODIFY_STATE_GP_OVERRIDE;
    // With the firewall off on every active profile the rules do not matter.
    if (!any_enabled) return true;

    ComPtr<INetFwRules> rules;
    ComPtr<IUnknown> collection;
    ComPtr<IEnumVARIANT> items;
    if (FAILED(hr = policy.p->get_Rules(&rules.p)) || FAILED(hr = rules.p->get__NewEnum(&collection.p)) ||
        FAILED(hr = collection.p->QueryInterface(__uuidof(IEnumVARIANT), items.out()))) {
        error = detail::hresult_text("Rules", hr);
        return false;
    }
    for (;;) {
        VARIANT item;
        ::VariantInit(&item);
        ULONG fetched = 0;
        if (items.p->Next(1, &item, &fetched) != S_OK || fetched == 0) break;
        FirewallRule rule;
        if (item.vt == VT_DISPATCH && item.pdispVal && read_rule(item.pdispVal, rule))
            state.rules.push_back(std::move(rule));
        ::VariantClear(&item);
    }
    return true;
}

std::string netsh_path() {
    wchar_t dir[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "netsh.exe";
    return detail::to_utf8(std::wstring(dir, n) + L"\\netsh.exe");
}

// Runs `netsh advfirewall firewall <args>` from the system folder, each
// argument passed as one; the exit code, or -1 when netsh could not be run.
int netsh(std::vector<std::string> args) {
    args.insert(args.begin(), {"advfirewall", "firewall"});
    const ProcessResult r = run_process(netsh_path(), args);
    return r.started ? r.exit_code : -1;
}

// The program's path as netsh gets it; empty for one that cannot be named
// on a command line (a path never holds '"').
std::string program_argument(const fs::path& program) {
    const std::string text = detail::to_utf8(program.wstring());
    if (text.empty() || !program.is_absolute() || text.find_first_of("\"\r\n") != std::string::npos) return {};
    return "program=" + text;
}

// Deletes the rules of the fixed names and every inbound rule of the
// programs. netsh ends with 1 when no rule matched, which is not a failure.
bool delete_rules(const std::vector<fs::path>& programs) {
    bool ran = true;
    for (const char* name : {kFirewallRuleName, kFirewallPublicRuleName})
        ran = netsh({"delete", "rule", std::string("name=") + name}) >= 0 && ran;
    for (const fs::path& program : programs) {
        const std::string arg = program_argument(program);
        if (!arg.empty()) ran = netsh({"delete", "rule", "name=all", "dir=in", arg}) >= 0 && ran;
    }
    return ran;
}

}  // namespace

FirewallCheck check_inbound(const fs::path& executable) {
    FirewallState state;
    std::string error;
    if (!read_state(state, error))
        return {FirewallVerdict::unknown, "Windows 방화벽 상태를 읽지 못했습니다 (" + error + ").", true};
    return decide_inbound(state, comparable_path(executable.wstring()));
}

bool add_program_rules(const std::vector<fs::path>& programs) {
    delete_rules(programs);
    bool ok = !programs.empty();
    for (const fs::path& program : programs) {
        const std::string arg = program_argument(program);
        if (arg.empty()) {
            ok = false;
            continue;
        }
        ok = netsh({"add", "rule", std::string("name=") + kFirewallRuleName, "dir=in", "action=allow", arg,
                    "enable=yes", "profile=domain,private", "remoteip=any"}) == 0 &&
             ok;
        ok = netsh({"add", "rule", std::string("name=") + kFirewallPublicRuleName, "dir=in", "action=allow", arg,
                    "enable=yes", "profile=public", "remoteip=localsubnet"}) == 0 &&
             ok;
    }
    return ok;
}

bool remove_program_rules(const std::vector<fs::path>& programs) { return delete_rules(programs); }

}  // namespace orvalis::platform
