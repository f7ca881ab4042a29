#include "start_banner.h"

#include "platform/local_time.h"
#include "log/logger.h"

#include <string>

namespace orvalis {
namespace {

// The argument list the way a Python list prints: ['prog', '--startup'].
std::string argument_list(int argc, char** argv) {
    std::string out = "[";
    for (int i = 0; i < argc; ++i) {
        // The separator precedes each element except the first: argc 0 gives [], two arguments
        // give ['a', 'b'].
        if (i) out += ", ";
        out += "'" + std::string(argv[i]) + "'";
    }
    return out + "]";
}

}  // namespace

void log_program_start(int argc, char** argv) {
    const std::string line(60, '=');
    auto log = get_logger("main");
    log->info("{}", line);
    log->info("ORVALIS SCAN UTILITY 프로그램 시작");
    log->info("{}", line);
    log->info("시작 시간: {}", platform::local_time_text("%Y-%m-%d %H:%M:%S"));
    log->info("실행 파라미터: {}", argument_list(argc, argv));
}

}  // namespace orvalis
