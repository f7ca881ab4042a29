#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace orvalis::platform {

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args) {
    ProcessResult result;
    int pipe_fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the duplicate on standard
    // error lacks the flag and survives.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return result;
    }
    result.started = true;
    char buf[4096];
    // End of file comes only once every write end is closed, hence the parent's own close above.
    for (;;) {
        ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past the limit output is still read but dropped, so the child cannot block on a full
        // pipe.
        if (result.error_output.size() < 65536) result.error_output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ProcessResult copy_with_system_command(const std::string& source, const std::string& target) {
    // "--" ends option parsing, so a path starting with "-" stays a path.
    return run_process("cp", {"--", source, target});
}

bool process_alive(long pid) {
    if (pid <= 0) return false;
    // Signal 0 only checks; EPERM means the process exists but is not ours.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// execv() does not search PATH, unlike run_process().
void replace_process(const std::filesystem::path& program, char** argv) { ::execv(program.c_str(), argv); }

ElevatedRun run_elevated(const std::filesystem::path&, const std::string&, std::uintptr_t) {
    return {ElevatedRun::Status::not_applicable, -1, {}};
}

}  // namespace orvalis::platform
