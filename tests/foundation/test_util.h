#pragma once

// Shared fixture pieces: a private temporary home for each test, with every
// per-user and machine folder of the program pointed into it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvalis::test {

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvalis-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "APPDATA", "PROGRAMDATA",
                                "XDG_DESKTOP_DIR"})
            ::unsetenv(var);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        exe_dir = root / "app";
        std::filesystem::create_directories(exe_dir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions(exe_dir, std::filesystem::perms::all, ec);
        std::filesystem::remove_all(root, ec);
    }

    std::filesystem::path user_file() const { return root / "config" / "OrvalisScanUtility" / "settings.json"; }

    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void write(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }

    std::filesystem::path root;
    std::filesystem::path exe_dir;
};

}  // namespace orvalis::test
