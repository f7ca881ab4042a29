#pragma once

#include <optional>

namespace orvalis {

// The program's firewall commands, given as the first arguments:
//   --repair-firewall            writes the inbound rules of both executables
//                                (the tab's repair starts the program so,
//                                elevated)
//   --firewall-rules add|remove  writes or removes them (the installer and
//                                the uninstaller)
// Both need an administrator on Windows and do nothing elsewhere. Returns
// the exit code (0 done, 1 failed, 2 a wrong command) when argv is such a
// command, else nothing. Call it first: it needs nothing of the program.
std::optional<int> run_firewall_command(int argc, char** argv);

}  // namespace orvalis
