#pragma once

// What a test writes to the console, for the logging tests.

#include "../support/test_env.h"
#include "log/logger.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace orvalis::test {

// Sets logging up first, so its set-up lines are not part of what a test
// captures, whichever test runs first in the process.
inline std::string capture(const std::function<void()>& fn) {
    orvalis::LoggerSetup setup;
    testing::internal::CaptureStdout();
    fn();
    return orvalis::testenv::lf_only(testing::internal::GetCapturedStdout());
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

}  // namespace orvalis::test
