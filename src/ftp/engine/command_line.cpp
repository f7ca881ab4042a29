#include "command_line.h"

#include "log/log_text.h"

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
            // IAC and a Telnet command (WILL/WONT/DO/DONT with their option
            // byte); an IAC before anything else is dropped alone, so that
            // "IAC PASS x" stays a PASS line and is masked as one.
            const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
            i += next >= 0xFB && next <= 0xFE ? 3 : (next >= 0xF0 ? 2 : 1);
        } else if (c >= 0xF0 || c == ' ' || c == '\t') {
            ++i;
        } else {
            break;
        }
    }
    line.remove_prefix(std::min(i, line.size()));

    CommandLine result;
    // A tab ends the verb as a space does: "PASS\tsecret" must not read as
    // one long verb that carries the password into the log.
    const auto blank = line.find_first_of(" \t");
    const auto verb = line.substr(0, blank);
    result.verb.reserve(verb.size());
    for (char c : verb) {
        result.verb.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (blank != std::string_view::npos) {
        auto arg = line.substr(blank + 1);
        // Several blanks between verb and argument are forgiven.
        while (!arg.empty() && (arg.front() == ' ' || arg.front() == '\t')) {
            arg.remove_prefix(1);
        }
        result.arg.assign(arg);
    }
    result.has_nul = result.arg.find('\0') != std::string::npos || result.verb.find('\0') != std::string::npos;
    return result;
}

namespace {
constexpr std::string_view kPass = "PASS";
}

bool carries_password(std::string_view verb) {
    // The verb is in capitals already; the letter case of the line does not matter.
    return verb.substr(0, kPass.size()) == kPass;
}

std::string loggable_verb(std::string_view verb) {
    return carries_password(verb) ? std::string(kPass) : log_safe(verb);
}

std::string loggable_argument(std::string_view verb, std::string_view arg) {
    if (carries_password(verb)) {
        return mask_secret(std::string(verb.substr(kPass.size())).append(arg));
    }
    return log_safe(arg);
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
