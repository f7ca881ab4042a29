#pragma once

namespace orvalis {

// The first log lines of every start: the banner, the time and the argument list.
void log_program_start(int argc, char** argv);

}  // namespace orvalis
