#pragma once

// Helpers shared by the address-discovery and certificate tests: a private
// temporary home for each test process, temporary folders, and a capture of
// the records one logger writes.

#include "../support/test_env.h"
#include "log/logger.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace orvalis::test {

// A fresh folder below the system's temporary folder, removed with its
// contents at the end of its scope.
class TempDir {
public:
    TempDir() : path_(testenv::make_temp_dir("orvalis-host-")) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points HOME, the XDG folders, APPDATA and PROGRAMDATA (on Windows also
// USERPROFILE and LOCALAPPDATA) into one temporary folder for the whole test
// process, so no test touches the real user's files.
class IsolatedHome : public ::testing::Environment {
public:
    void SetUp() override {
        root_ = std::make_unique<TempDir>();
        const std::pair<const char*, const char*> vars[] = {
            {"HOME", "home"},          {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
            {"XDG_STATE_HOME", "state"}, {"XDG_CACHE_HOME", "cache"},  {"XDG_DESKTOP_DIR", "home/Desktop"},
            {"APPDATA", "appdata"},    {"PROGRAMDATA", "programdata"},
            {"USERPROFILE", "home"},   {"LOCALAPPDATA", "localappdata"},
        };
        for (const auto& [var, sub] : vars) {
            std::filesystem::path p = root_->path() / sub;
            std::filesystem::create_directories(p);
            testenv::set_env(var, p);
        }
    }
    void TearDown() override { root_.reset(); }

private:
    std::unique_ptr<TempDir> root_;
};

// One log record as the program wrote it: level name and message text.
struct LogRecord {
    std::string level;  // "INFO", "WARNING", "ERROR"
    std::string text;

    bool operator==(const LogRecord&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const LogRecord& r) { return os << r.level << ": " << r.text; }

// Collects every record written to the named logger while it lives. Attach
// before any other thread starts logging through that logger.
class LogCapture {
public:
    explicit LogCapture(const std::string& logger_name)
        : logger_(orvalis::get_logger(logger_name)), sink_(std::make_shared<Sink>()) {
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const {
        std::lock_guard lock(sink_->records_mutex);
        return sink_->records;
    }
    void clear() {
        std::lock_guard lock(sink_->records_mutex);
        sink_->records.clear();
    }
    bool contains(const LogRecord& wanted) const {
        auto all = records();
        return std::find(all.begin(), all.end(), wanted) != all.end();
    }
    bool contains_text(const std::string& part) const {
        for (const auto& r : records()) {
            if (r.text.find(part) != std::string::npos) return true;
        }
        return false;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex records_mutex;
        std::vector<LogRecord> records;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::string level = msg.level == spdlog::level::warn ? "WARNING"
                                : msg.level == spdlog::level::err ? "ERROR"
                                : msg.level == spdlog::level::info ? "INFO"
                                                                   : "OTHER";
            std::lock_guard lock(records_mutex);
            records.push_back({level, std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}
    };

    orvalis::Logger logger_;
    std::shared_ptr<Sink> sink_;
};

}  // namespace orvalis::test
