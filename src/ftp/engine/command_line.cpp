#include "command_line.h"

#include <array>
#include <cctype>

namespace orvalis::ftp {

CommandLine parse_command_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // Telnet "Interrupt Process" (IAC IP) and "Synch" (IAC DM, or DM alone
    // when the urgent byte reached us inline) precede an urgent ABOR.
    std::size_t i = 0;
    while (i < line.size()) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == 0xFF) {
            i += 2;
        } else if (c >= 0xF0 || c == ' ' || c == '\t') {
            ++i;
        } else {
            break;
        }
    }
    line.remove_prefix(std::min(i, line.size()));

    CommandLine result;
    const auto space = line.find(' ');
    const auto verb = line.substr(0, space);
    result.verb.reserve(verb.size());
    for (char c : verb) {
        result.verb.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (space != std::string_view::npos) {
        auto arg = line.substr(space + 1);
        // Several blanks between verb and argument are forgiven.
        while (!arg.empty() && arg.front() == ' ') {
            arg.remove_prefix(1);
        }
        result.arg.assign(arg);
    }
    result.has_nul = result.arg.find('\0') != std::string::npos || result.verb.find('\0') != std::string::npos;
    return result;
}

bool is_http_verb(std::string_view verb) {
    static constexpr std::array<std::string_view, 8> kHttp = {"GET", "POST", "PUT", "HEAD", "OPTIONS", "CONNECT",
                                                              "TRACE", "PATCH"};
    for (auto v : kHttp) {
        if (verb == v) {
            return true;
        }
    }
    return false;
}

}  // namespace orvalis::ftp
