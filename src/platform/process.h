#pragma once

// Child processes started without a shell, and whether a process runs.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvalis::platform {

struct ProcessResult {
    bool started = false;     // false: the program could not be started at all
    int exit_code = -1;       // the child's exit code (-1 when it did not exit normally)
    std::string error_output; // what the child wrote to its standard error
};

// Runs `program` (looked up on the search path) with `args`, each passed as
// one argument, waits for it and collects its standard error.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args);

// Copies `source` over `target` with the system's copy command (Windows:
// cmd /c copy; here: cp), the two paths passed as separate arguments.
ProcessResult copy_with_system_command(const std::string& source, const std::string& target);

// True while a process with this id exists (also one of another user).
bool process_alive(long pid);

// Runs `program` in place of the running program, in the same process (same
// id, environment and open standard streams), with the argument list `argv`
// (argv[0] included, null-terminated). Returns only when that cannot be
// done: where the system has no such call, or `program` cannot be run.
void replace_process(const std::filesystem::path& program, char** argv);

// A program run with an administrator's rights.
struct ElevatedRun {
    enum class Status {
        finished,        // it ran and ended with `exit_code`
        declined,        // the user refused the consent prompt
        failed,          // it could not be started: `error`
        not_applicable,  // the system has no such prompt
    };
    Status status = Status::failed;
    int exit_code = -1;
    std::string error;
};

// Runs `program` elevated with the fixed argument text `parameters` and
// waits for it to end (Windows: the user account control prompt, owned by
// the native window `parent_window`, 0 for none). Blocks until the user has
// answered and the program has ended: not for the GUI thread. Here:
// not_applicable.
ElevatedRun run_elevated(const std::filesystem::path& program, const std::string& parameters,
                         std::uintptr_t parent_window);

}  // namespace orvalis::platform
