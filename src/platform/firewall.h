#pragma once

// Whether the system's firewall lets other machines reach this program, and
// the inbound rules that let them. On Windows the first listen of a program
// on all addresses raises the firewall's prompt, which only an administrator
// can answer; a standard user, a managed PC that suppresses the prompt, or a
// dismissed prompt (it leaves block rules behind) leaves every printer
// timing out. Elsewhere there is nothing to check or to add.

#include <filesystem>
#include <string>
#include <vector>

namespace orvalis::platform {

enum class FirewallVerdict {
    not_applicable,  // no such firewall on this system
    allowed,         // inbound connections reach the program
    blocked,         // the firewall drops them
    unknown,         // the firewall's state could not be read
};

struct FirewallCheck {
    FirewallVerdict verdict = FirewallVerdict::unknown;
    // For the user (Korean): why the connections are blocked, or why the
    // state is unknown; empty otherwise.
    std::string reason;
    // Whether adding this program's rules (add_program_rules) would let the
    // connections in; false when a setting above the rules blocks them.
    bool repairable = true;
};

// The firewall's profiles as bits, numbered as the Windows firewall numbers
// them (NET_FW_PROFILE2_DOMAIN, _PRIVATE, _PUBLIC).
inline constexpr unsigned kFirewallDomain = 1;
inline constexpr unsigned kFirewallPrivate = 2;
inline constexpr unsigned kFirewallPublic = 4;

// The settings of one profile.
struct FirewallProfileState {
    unsigned profile = 0;  // one of the bits above
    bool enabled = true;
    // "Block all incoming connections, including those in the list of
    // allowed apps": no allow rule counts.
    bool block_all_inbound = false;
    // Inbound connections that no rule matches are allowed.
    bool default_inbound_allow = false;
};

// One rule, as far as the decision needs it.
struct FirewallRule {
    std::string name;
    // The program the rule is for (UTF-8, environment variables expanded);
    // empty for a rule of every program.
    std::string application;
    bool enabled = true;
    bool inbound = true;
    bool allow = true;
    unsigned profiles = kFirewallDomain | kFirewallPrivate | kFirewallPublic;
};

// What the decision reads: the profiles in force now (bits; a PC with
// several networks may have more than one), the settings of each profile,
// the rules, and whether group policy makes the PC ignore its own rules.
struct FirewallState {
    unsigned active_profiles = 0;
    std::vector<FirewallProfileState> profiles;
    std::vector<FirewallRule> rules;
    bool local_rules_ignored = false;
};

// The verdict for `executable` (a full path, UTF-8) on every active profile:
// allowed when the firewall is off there, or an enabled inbound allow rule
// of this program covers it (or unmatched connections are allowed) and no
// enabled inbound block rule of this program does; blocked as soon as one
// active profile drops the connections, or blocks all inbound traffic.
// Program paths compare without regard to ASCII case or the kind of slash.
// No active profile, or an active profile without its settings: unknown.
FirewallCheck decide_inbound(const FirewallState& state, const std::string& executable);

// The verdict for `executable` from the system's firewall (Windows: the
// firewall policy through COM); here always not_applicable.
FirewallCheck check_inbound(const std::filesystem::path& executable);

// The names of the rules add_program_rules writes: one set for the domain
// and private profiles (any remote address), one for the public profile,
// there for the local subnet only.
inline constexpr const char* kFirewallRuleName = "Orvalis Printer Receiver";
inline constexpr const char* kFirewallPublicRuleName = "Orvalis Printer Receiver (public, local subnet)";

// Writes the inbound allow rules for each of `programs` (full paths); needs
// an administrator. What was there before goes first: the rules of these
// names, and every inbound rule of these programs (a dismissed prompt's
// block rules among them), so running it twice leaves one set. True when
// every rule was added (here: nothing to do, true).
bool add_program_rules(const std::vector<std::filesystem::path>& programs);

// Removes the rules of these names and every inbound rule of `programs`.
// False only when the system's tool could not be run.
bool remove_program_rules(const std::vector<std::filesystem::path>& programs);

// The argument with which this program, started elevated, writes its rules
// and ends (see run_elevated in process.h).
inline constexpr const char* kFirewallRepairArgument = "--repair-firewall";

}  // namespace orvalis::platform
