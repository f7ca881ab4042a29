#pragma once

// Shared fixture pieces: a private temporary home for each test, with every
// per-user and machine folder of the program pointed into it.

#include "../support/test_env.h"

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
        using namespace orvalis::testenv;
        root = make_temp_dir("orvalis-test-");
        // The per-user settings folder is <root>/config/OrvalisScanUtility
        // on both systems.
#ifdef _WIN32
        set_env("USERPROFILE", root);
        set_env("LOCALAPPDATA", root / "config");
        set_env("APPDATA", root / "appdata");
        set_env("PROGRAMDATA", root / "programdata");
#else
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "APPDATA", "PROGRAMDATA",
                                "XDG_DESKTOP_DIR"})
            unset_env(var);
        set_env("HOME", root);
        set_env("XDG_CONFIG_HOME", root / "config");
#endif
        exe_dir = root / "app";
        std::filesystem::create_directories(exe_dir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions(exe_dir, std::filesystem::perms::all, ec);
        std::filesystem::remove_all(root, ec);
    }

    // The receive folder of the default settings.
    std::string default_folder() const {
#ifdef _WIN32
        return "C:\\scan";
#else
        return testenv::utf8(root / "scan");
#endif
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
