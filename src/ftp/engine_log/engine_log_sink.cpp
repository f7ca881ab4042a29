#include "engine_log_sink.h"

#include "session_events.h"

#include "log/logger.h"

#include <utility>

namespace orvalis {
namespace {

spdlog::level::level_enum to_spdlog(ftp::LogLevel level) {
    switch (level) {
        case ftp::LogLevel::debug: return spdlog::level::debug;
        case ftp::LogLevel::info: return spdlog::level::info;
        case ftp::LogLevel::warning: return spdlog::level::warn;
        case ftp::LogLevel::error: return spdlog::level::err;
    }
    return spdlog::level::err;
}

class ProgramLogSink final : public ftp::LogSink {
public:
    ProgramLogSink() : logger_(get_logger(kFtpEngineLogger)) {}
    ProgramLogSink(std::shared_ptr<activity::EventSink> events, activity::ServerType server, bool anonymous_logins)
        : logger_(get_logger(kFtpEngineLogger)),
          events_(std::move(events)),
          server_(server),
          anonymous_logins_(anonymous_logins) {}

    bool wants(ftp::LogLevel level) const override { return logger_->should_log(to_spdlog(level)); }
    // The message is written as it is, never read as a format string: client
    // text in it may hold braces.
    void log(ftp::LogLevel level, std::string_view, std::string_view message) override {
        logger_->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
    }
    void event(const ftp::SessionEvent& event) override {
        if (events_) events_->report(to_server_event(event, server_, anonymous_logins_));
    }

private:
    const Logger logger_;
    const std::shared_ptr<activity::EventSink> events_;
    const activity::ServerType server_ = activity::ServerType::ftp;
    const bool anonymous_logins_ = false;
};

}  // namespace

std::shared_ptr<ftp::LogSink> engine_log_sink() { return std::make_shared<ProgramLogSink>(); }

std::shared_ptr<ftp::LogSink> engine_log_sink(std::shared_ptr<activity::EventSink> events,
                                              activity::ServerType server, bool anonymous_logins) {
    return std::make_shared<ProgramLogSink>(std::move(events), server, anonymous_logins);
}

}  // namespace orvalis
