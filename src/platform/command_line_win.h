#pragma once

// Command lines of child processes on Windows. Internal to the platform
// layer and to the installer's helper program, which compiles it in.

#include <string>

namespace orvalis::platform::detail {

// One argument as CommandLineToArgvW (and the C runtime) splits it again:
// quotes around it, backslashes doubled before a quote.
std::wstring quote_argument(const std::wstring& arg);

}  // namespace orvalis::platform::detail
