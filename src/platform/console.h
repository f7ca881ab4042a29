#pragma once

// Standard output as the program writes its log (UTF-8 text), and the
// console of the process that started a program that has none of its own.

#include <string_view>

namespace orvalis::platform {

// Writes `text` (UTF-8) to standard output and flushes it. Output that goes
// to a file or a pipe gets exactly these bytes. On Windows a console shows
// the text through its wide-character interface, so Korean lines read right
// whatever code page the console uses.
void write_stdout(std::string_view text);

// For a program without a console of its own (the windowed program on
// Windows): the standard streams that were not redirected by whoever started
// it go to the console of the parent process, when it has one (a start from
// a command prompt). Streams already redirected to a file or a pipe stay as
// they are; without a parent console nothing changes and the program runs
// without one. True when a console was attached. Elsewhere a program always
// has the standard streams its parent gave it, and this does nothing.
bool attach_parent_console();

}  // namespace orvalis::platform
