#pragma once

// The test servers' --penalty FAILURES:FIRST_MS:MAX_MS option: per-address
// penalties for failed logins short enough for a test to outlast.

#include "security/login_penalties.h"

#include <chrono>
#include <string>

namespace orvalis::test {

inline security::LoginPenaltyPolicy penalty_option(const std::string& text) {
    security::LoginPenaltyPolicy policy;
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    policy.failures = static_cast<unsigned>(std::stoul(text.substr(0, first)));
    policy.first_penalty = std::chrono::milliseconds(std::stol(text.substr(first + 1, second - first - 1)));
    policy.max_penalty = std::chrono::milliseconds(std::stol(text.substr(second + 1)));
    return policy;
}

}  // namespace orvalis::test
