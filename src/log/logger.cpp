#include "logger.h"

#include "log_ring.h"
#include "platform/console.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace orvalis {
namespace {

// Standard output, and the same bytes into the ring of recent lines.
void to_console(std::string_view text) {
    platform::write_stdout(text);
    process_log_ring().append(text);
}

// One line and its end in one write, so that lines from several threads
// never mix.
void write_line(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole += '\n';
    to_console(whole);
}

// Standard output, one record per write, flushed at once so that lines reach
// a pipe in order and whole. The sink's own mutex is the one output lock.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    void print_raw(std::string_view line) {
        std::lock_guard lock(mutex_);
        write_line(line);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        to_console(std::string_view(formatted.data(), formatted.size()));
    }
    void flush_() override { std::fflush(stdout); }
};

// "%*" in the pattern: the level names as the log format wants them.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::trace:
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::info: name = "INFO"; break;
            case spdlog::level::warn: name = "WARNING"; break;
            case spdlog::level::err: name = "ERROR"; break;
            default: name = "CRITICAL"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return spdlog::level::debug;
        case LogLevel::info: return spdlog::level::info;
        case LogLevel::warning: return spdlog::level::warn;
        case LogLevel::error: return spdlog::level::err;
        case LogLevel::critical: return spdlog::level::critical;
    }
    return spdlog::level::info;
}

struct Registry {
    std::mutex mutex;
    bool set_up = false;
    spdlog::level::level_enum root_level = spdlog::level::info;
    std::shared_ptr<ConsoleSink> sink;
    std::unordered_map<std::string, Logger> loggers;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: threads may log during exit
    return *r;
}

Logger make_logger_locked(Registry& r, const std::string& name) {
    auto it = r.loggers.find(name);
    if (it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(name, r.sink);
    auto level = r.root_level;
    if (name == kSshLibraryLogger) level = std::max(level, spdlog::level::warn);
    logger->set_level(level);
    logger->flush_on(spdlog::level::trace);
    r.loggers.emplace(name, logger);
    return logger;
}

// Returns true when this call performed the set-up.
bool set_up_locked(Registry& r, LogLevel level) {
    if (r.set_up) return false;
    r.root_level = std::max(to_spdlog(level), spdlog::level::info);
    r.sink = std::make_shared<ConsoleSink>();
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<LevelNameFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S - %* - %n - %v");
    r.sink->set_formatter(std::move(formatter));
    r.sink->set_level(spdlog::level::info);
    r.sink->print_raw("파일 로깅이 비활성화되었습니다. 로그 파일을 생성하지 않습니다.");
    make_logger_locked(r, kSshLibraryLogger);
    make_logger_locked(r, kFtpEngineLogger)->set_level(spdlog::level::info);
    r.set_up = true;
    return true;
}

}  // namespace

LoggerSetup::LoggerSetup(LogLevel level) {
    auto& r = registry();
    Logger setup_logger;
    {
        std::lock_guard lock(r.mutex);
        if (!set_up_locked(r, level)) return;
        setup_logger = make_logger_locked(r, "logger_setup");
    }
    setup_logger->info("Logging initialized. Console only (file logging disabled)");
    setup_logger->info("Console logging enabled");
}

Logger get_logger(const std::string& name) {
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (r.set_up) return make_logger_locked(r, name);
    }
    LoggerSetup setup;
    std::lock_guard lock(r.mutex);
    return make_logger_locked(r, name);
}

void console_print(std::string_view line) {
    auto& r = registry();
    std::shared_ptr<ConsoleSink> sink;
    {
        std::lock_guard lock(r.mutex);
        sink = r.sink;
    }
    if (sink) {
        sink->print_raw(line);
    } else {
        write_line(line);
    }
}

}  // namespace orvalis
