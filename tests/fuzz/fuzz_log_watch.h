#pragma once

// Takes the place of the console output of the named loggers while a fuzzer
// runs: the records are not printed (thousands of hostile sessions would
// flood the test log) but checked. A record must be one line of printable
// text: no control byte, no invalid UTF-8 (client text goes through
// log_safe()), and none of the secrets the driver sent.

#include "fuzz_support.h"
#include "log/logger.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fuzz {

class LogWatch {
public:
    static constexpr const char* kSecret = "a password in a log record";
    static constexpr const char* kLenient = "lenient-logs";

    // Call before the code under test first logs through these loggers.
    LogWatch(std::initializer_list<const char*> logger_names, std::vector<std::string> secrets)
        : sink_(std::make_shared<Sink>(std::move(secrets))) {
        for (const char* name : logger_names) {
            auto logger = orvalis::get_logger(name);
            logger->sinks().clear();
            logger->sinks().push_back(sink_);
        }
    }

    // Hands the faults seen since the last call to the run: a password in
    // a log always fails it; the form of a record fails it unless the run
    // has --lenient-logs, which notes it instead.
    void report(Run& run) {
        std::vector<std::pair<std::string, std::string>> faults;
        {
            std::lock_guard lock(sink_->faults_mutex);
            faults = std::exchange(sink_->faults, {});
        }
        for (const auto& [kind, text] : faults) {
            if (kind != kSecret && run.flag(kLenient)) {
                run.note(kind, text);
            } else {
                run.fail(kind, text);
            }
        }
    }
    // Every record seen since the last call (for --verbose).
    std::vector<std::string> take_records() {
        std::lock_guard lock(sink_->faults_mutex);
        return std::exchange(sink_->records, {});
    }
    void keep_records(bool keep) { sink_->keep_records = keep; }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        explicit Sink(std::vector<std::string> s) : secrets(std::move(s)) {}
        void sink_it_(const spdlog::details::log_msg& msg) override {
            const std::string_view text(msg.payload.data(), msg.payload.size());
            std::string fault;
            for (unsigned char c : text) {
                if (c < 0x20 || c == 0x7F) fault = "control byte in a log record";
            }
            if (fault.empty() && !valid_utf8(text)) fault = "invalid UTF-8 in a log record";
            for (const auto& secret : secrets) {
                if (!secret.empty() && text.find(secret) != std::string_view::npos) fault = kSecret;
            }
            std::lock_guard lock(faults_mutex);
            if (!fault.empty() && faults.size() < 20) faults.emplace_back(fault, show(text));
            if (keep_records) records.emplace_back(text);
        }
        void flush_() override {}

        static bool valid_utf8(std::string_view s) {
            for (std::size_t i = 0; i < s.size();) {
                const auto c = static_cast<unsigned char>(s[i]);
                const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
                if (len == 0 || i + len > s.size()) return false;
                for (std::size_t k = 1; k < len; ++k) {
                    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
                }
                i += len;
            }
            return true;
        }

        const std::vector<std::string> secrets;
        std::mutex faults_mutex;
        std::vector<std::pair<std::string, std::string>> faults;  // kind, record
        std::vector<std::string> records;
        std::atomic<bool> keep_records{false};
    };
    std::shared_ptr<Sink> sink_;
};

}  // namespace fuzz
