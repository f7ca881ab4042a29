#pragma once

// The line format of the instance channel (instance_channel.h), shared by
// its POSIX and Windows implementations: a line is cut at its end and at
// kInstanceMessageMax bytes.

#include "instance_channel.h"

#include <string>
#include <string_view>

namespace orvalis::platform::detail {

// Gathers one line from the chunks that arrive.
class LineReader {
public:
    enum class State { more, done, too_long };
    State feed(std::string_view chunk) {
        const auto end = chunk.find('\n');
        line_.append(chunk.substr(0, end));
        if (line_.size() > kInstanceMessageMax) return State::too_long;
        return end == std::string_view::npos ? State::more : State::done;
    }
    const std::string& line() const { return line_; }

private:
    std::string line_;
};

// What goes on the wire for an answer: its first line, at most the limit,
// with its end.
inline std::string wire_line(std::string text) {
    text = text.substr(0, text.find('\n'));
    if (text.size() > kInstanceMessageMax) text.resize(kInstanceMessageMax);
    return text + '\n';
}

// What goes on the wire for a request: its first line as it is; one over
// the limit is not answered.
inline std::string request_line(const std::string& text) { return text.substr(0, text.find('\n')) + '\n'; }

}  // namespace orvalis::platform::detail
