#pragma once

// The engine's side of its log sink: `log->info("{} of {}", a, b)` and the
// like, with fmt's placeholders. A record is formatted only when the sink
// wants its level; without a sink nothing is formatted or written.

#include "../log_sink.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

namespace orvalis::ftp::detail {

class Log {
public:
    explicit Log(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}

    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::debug, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::info, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::warning, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        write(LogLevel::error, format, std::forward<Args>(args)...);
    }

    // An event beside a record; dropped like a record that cannot be taken.
    void event(const SessionEvent& event) const {
        if (!sink_) {
            return;
        }
        try {
            sink_->event(event);
        } catch (...) {
        }
    }
    bool wants_events() const { return sink_ != nullptr; }

private:
    template <class... Args>
    void write(LogLevel level, fmt::format_string<Args...> format, Args&&... args) const {
        if (!sink_ || !sink_->wants(level)) {
            return;
        }
        // A record that cannot be made or taken (no memory, a failing sink)
        // is dropped: logging never ends a session.
        try {
            sink_->log(level, kLogSource, fmt::format(format, std::forward<Args>(args)...));
        } catch (...) {
        }
    }

    std::shared_ptr<LogSink> sink_;
};

// Shared by the server and its connections.
using LogPtr = std::shared_ptr<const Log>;

}  // namespace orvalis::ftp::detail
