#pragma once

// Child processes started without a shell, and whether a process runs.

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

}  // namespace orvalis::platform
