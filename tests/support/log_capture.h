// The records that named loggers write while a test runs, for checking the
// program's log lines.
#pragma once

#include "log/logger.h"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace orvalis::testlog {

// One log record as the program wrote it: the level as the console line
// names it and the message text.
struct LogRecord {
    std::string level;  // "INFO", "WARNING", "ERROR"
    std::string text;

    bool operator==(const LogRecord&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const LogRecord& r) { return os << r.level << ": " << r.text; }

inline std::string level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARNING";
        case spdlog::level::err: return "ERROR";
        case spdlog::level::critical: return "CRITICAL";
        default: return "OTHER";
    }
}

// Collects every record written to the named loggers while it lives. Attach
// before any other thread starts logging through those loggers.
class LogCapture {
public:
    explicit LogCapture(const std::string& logger_name) : LogCapture({logger_name}) {}
    LogCapture(std::initializer_list<std::string> logger_names) : sink_(std::make_shared<Sink>()) {
        for (const auto& name : logger_names) {
            auto logger = orvalis::get_logger(name);
            logger->sinks().push_back(sink_);
            loggers_.push_back(logger);
        }
    }
    ~LogCapture() {
        for (auto& logger : loggers_) {
            auto& sinks = logger->sinks();
            sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every record so far, in order, whichever logger wrote it.
    std::vector<LogRecord> records() const {
        std::vector<LogRecord> out;
        for (const auto& e : entries()) out.push_back({level_name(e.level), e.text});
        return out;
    }
    void clear() {
        std::lock_guard lock(sink_->entries_mutex);
        sink_->entries.clear();
    }

    // Whether a record of this level has exactly this text.
    bool has(spdlog::level::level_enum level, const std::string& text) const {
        return any([&](const Entry& e) { return e.level == level && e.text == text; });
    }
    // The same, for records of the named logger only.
    bool has(const std::string& logger, spdlog::level::level_enum level, const std::string& text) const {
        return any([&](const Entry& e) { return e.logger == logger && e.level == level && e.text == text; });
    }
    bool contains(const LogRecord& wanted) const {
        return any([&](const Entry& e) { return level_name(e.level) == wanted.level && e.text == wanted.text; });
    }
    // Whether a record of any level contains `part`.
    bool has_containing(const std::string& part) const {
        return any([&](const Entry& e) { return e.text.find(part) != std::string::npos; });
    }
    // The same, for records of the named logger and this level only.
    bool has_containing(const std::string& logger, spdlog::level::level_enum level, const std::string& part) const {
        return any([&](const Entry& e) {
            return e.logger == logger && e.level == level && e.text.find(part) != std::string::npos;
        });
    }

    // Every record, one a line, for failure messages.
    std::string dump() const {
        std::string out;
        for (const auto& e : entries()) out += e.logger + " " + level_name(e.level) + ": " + e.text + "\n";
        return out;
    }

private:
    struct Entry {
        spdlog::level::level_enum level;
        std::string logger;
        std::string text;
    };

    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex entries_mutex;
        std::vector<Entry> entries;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(entries_mutex);
            entries.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                               std::string(msg.payload.begin(), msg.payload.end())});
        }
        void flush_() override {}
    };

    std::vector<Entry> entries() const {
        std::lock_guard lock(sink_->entries_mutex);
        return sink_->entries;
    }
    template <class Predicate>
    bool any(Predicate wanted) const {
        const auto all = entries();
        return std::any_of(all.begin(), all.end(), wanted);
    }

    std::shared_ptr<Sink> sink_;
    std::vector<Logger> loggers_;
};

}  // namespace orvalis::testlog
