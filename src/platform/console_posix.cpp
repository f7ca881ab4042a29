/*
 * Flushes after each write, so text reaches a pipe or file without waiting for a full buffer.
 */
#include "console.h"

#include <cstdio>

namespace orvalis::platform {

void write_stdout(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

bool attach_parent_console() { return false; }

}  // namespace orvalis::platform
