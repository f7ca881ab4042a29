#include "engine_log_sink.h"

#include "log/logger.h"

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

    bool wants(ftp::LogLevel level) const override { return logger_->should_log(to_spdlog(level)); }
    // The message is written as it is, never read as a format string: client
    // text in it may hold braces.
    void log(ftp::LogLevel level, std::string_view, std::string_view message) override {
        logger_->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
    }

private:
    const Logger logger_;
};

}  // namespace

std::shared_ptr<ftp::LogSink> engine_log_sink() { return std::make_shared<ProgramLogSink>(); }

}  // namespace orvalis
