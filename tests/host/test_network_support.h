#pragma once

// Helpers shared by the address-discovery and certificate tests: a private
// temporary home for each test process, temporary folders, and a capture of
// the records one logger writes.

#include "../support/log_capture.h"
#include "../support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

using testlog::LogCapture;
using testlog::LogRecord;

}  // namespace orvalis::test
