#include "firewall.h"

namespace orvalis::platform {

// No system firewall that asks about each program: nothing to check, and
// nothing to add or remove.
FirewallCheck check_inbound(const std::filesystem::path&) { return {FirewallVerdict::not_applicable, {}, false}; }

bool add_program_rules(const std::vector<std::filesystem::path>&) { return true; }

bool remove_program_rules(const std::vector<std::filesystem::path>&) { return true; }

}  // namespace orvalis::platform
