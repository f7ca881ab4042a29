/*
 * Turns the first argument into adding or removing firewall rules, both for the same pair of
 * programs so that a removal covers what an addition wrote, and reports the outcome on the console
 * and as an exit code.
 */
#include "firewall_setup.h"

#include "platform/firewall.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"
#include "log/logger.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace orvalis {
namespace {

// The two executables of the installation: this one and the headless one
// beside it, which serves when the program runs headless.
std::vector<std::filesystem::path> installed_programs() {
    return {platform::executable_path(), platform::executable_dir() / ORVALIS_HEADLESS_PROGRAM};
}

int add_rules() {
    const auto programs = installed_programs();
    if (!platform::add_program_rules(programs)) {
        console_print("방화벽 규칙을 추가하지 못했습니다 (관리자 권한이 필요합니다)");
        return 1;
    }
    for (const auto& p : programs) console_print("방화벽 허용 규칙 추가됨: " + platform::utf8_text(p));
    return 0;
}

int remove_rules() {
    if (!platform::remove_program_rules(installed_programs())) {
        console_print("방화벽 규칙을 지우지 못했습니다");
        return 1;
    }
    console_print("방화벽 규칙 제거됨");
    return 0;
}

}  // namespace

std::optional<int> run_firewall_command(int argc, char** argv) {
    // Without arguments argv[1] is null, which strcmp must not be given.
    if (argc < 2) return std::nullopt;
    if (std::strcmp(argv[1], platform::kFirewallRepairArgument) == 0) return add_rules();
    // Only the first position counts: with the option further along, the start goes on as usual.
    if (std::strcmp(argv[1], "--firewall-rules") != 0) return std::nullopt;
    // A missing action becomes empty text, so --firewall-rules alone (argc 2) matches neither
    // action, prints the usage and returns 2.
    const std::string action = argc > 2 ? argv[2] : "";
    if (action == "add") return add_rules();
    if (action == "remove") return remove_rules();
    console_print("사용법: --firewall-rules add|remove");
    return 2;
}

}  // namespace orvalis
