/*
 * Picks the Qt platform and --startup out of the arguments and has the platform layer judge
 * whether a window can open. With a usable display the caller simply goes on. Without one, a
 * normal start gets an exit code, while a startup start becomes the headless server and never
 * returns to the caller.
 */
#include "display_check.h"

#include "headless.h"
#include "platform/display.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace orvalis {
namespace {

void print_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::optional<int> handle_missing_display(int argc, char** argv) {
    std::string_view qt_platform;
    bool startup = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Qt takes its platform from these arguments before the environment.
        if ((arg == "-platform" || arg == "--platform") && i + 1 < argc) qt_platform = argv[i + 1];
        if (arg == "--startup") startup = true;
    }
    const platform::DisplayCheck display = platform::check_display(qt_platform);
    if (display.verdict == platform::DisplayVerdict::found || display.verdict == platform::DisplayVerdict::not_needed)
        return std::nullopt;

    const bool none = display.verdict == platform::DisplayVerdict::none_named;
    const std::string why_ko = (none ? "설정되지 않음: " : "연결할 수 없음: ") + display.detail;
    const std::string why_en = (none ? "not set: " : "cannot connect to ") + display.detail;
    if (!startup) {
        print_line("화면을 찾을 수 없습니다(" + why_ko +
                   "). 창 없이 수신하려면 --headless [--server ftp|ftps|sftp]로 실행하세요. | No display found (" +
                   why_en + "). To run the receiver without a window: --headless [--server ftp|ftps|sftp]");
        return 2;
    }
    print_line("화면을 찾을 수 없어(" + why_ko + ") 창 없이 자동실행합니다: 실행 상태의 서버를 엽니다. | No display found (" +
               why_en + "): starting without a window, serving the server of the run state.");
    // Writable arrays, because an argv-style list holds char* and a string literal is const.
    static char headless_arg[] = "--headless";
    static char startup_arg[] = "--startup";
    // The closing null ends the list and is not counted in the 3 passed below. Other arguments of
    // this start are dropped.
    char* args[] = {argv[0], headless_arg, startup_arg, nullptr};
    // As --headless runs: the program beside this one, without Qt, or this one.
    platform::replace_process(platform::executable_dir() / ORVALIS_HEADLESS_PROGRAM, args);
    // Reached only when the process was not replaced; headless_main is noreturn, so this path
    // needs no return value.
    headless_main(3, args);
}

}  // namespace orvalis
