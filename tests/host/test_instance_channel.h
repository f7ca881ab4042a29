#pragma once

// The fixture of the instance channel's tests: a channel name of the test's
// own and, for POSIX, a private session folder (XDG_RUNTIME_DIR) for it.

#include "platform/instance_channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace orvalis::test {

class InstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string tag = std::to_string(std::random_device{}());
        root = std::filesystem::temp_directory_path() / ("orvalis-channel-" + tag);
        std::filesystem::create_directories(root);
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        set_env("XDG_RUNTIME_DIR", root.string());
        name = "OrvalisChannelTest_" + tag;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // putenv keeps the text it is given: each one stays allocated.
    static void set_env(const std::string& key, const std::string& value) {
        const std::string entry = key + "=" + value;
        char* kept = new char[entry.size() + 1];
        std::memcpy(kept, entry.c_str(), entry.size() + 1);
        ::putenv(kept);
    }

    std::unique_ptr<platform::InstanceChannel> listen(
        platform::InstanceChannel::Handler handler,
        std::chrono::milliseconds read_limit = std::chrono::seconds(2)) {
        std::error_code ec;
        auto channel = platform::InstanceChannel::listen(name, std::move(handler), ec, read_limit);
        EXPECT_TRUE(channel) << ec.message();
        return channel;
    }

    std::filesystem::path root;
    std::string name;
    std::string current_answer;
};

}  // namespace orvalis::test
