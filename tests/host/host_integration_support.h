#pragma once

// Helpers of the host-integration tests (registry, shortcuts, connection
// table, port check): a private set of folders per test, the records of one
// logger, small file helpers.

#include "utils/logger.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace orvalis::hosttest {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// A fresh folder tree that stands in for the user's home, every XDG folder,
// APPDATA and PROGRAMDATA for the life of the object. XDG_DESKTOP_DIR is
// unset so the desktop is <home>/Desktop.
class HostEnv {
public:
    HostEnv() {
        std::string pattern = (fs::temp_directory_path() / "orvalis-hostint-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        home = root / "home";
        config = home / ".config";
        programdata = root / "programdata";
        fs::create_directories(home);
        fs::create_directories(programdata);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
        ::setenv("APPDATA", (root / "appdata").c_str(), 1);
        ::setenv("PROGRAMDATA", programdata.c_str(), 1);
        ::unsetenv("XDG_DESKTOP_DIR");
    }
    ~HostEnv() {
        std::error_code ec;
        // Folders a test made unwritable must not stop the clean-up.
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code ignored;
            if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, ignored);
        }
        fs::remove_all(root, ec);
    }
    HostEnv(const HostEnv&) = delete;
    HostEnv& operator=(const HostEnv&) = delete;

    fs::path settings_dir() const { return config / "OrvalisScanUtility"; }
    fs::path autostart_file() const { return config / "autostart" / "OrvalisScanUtility.desktop"; }
    fs::path desktop() const { return home / "Desktop"; }
    fs::path hkcu_file() const { return settings_dir() / "registry-HKCU.ini"; }
    fs::path hklm_file() const { return programdata / "OrvalisScanUtility" / "registry-HKLM.ini"; }

    fs::path root, home, config, programdata;
};

struct ProcessOutput {
    int exit_code = -1;
    std::string output;  // standard output and standard error together
};

// Runs argv[0] (a path, or a name looked up on PATH) with the current
// environment plus `extra_env` ("NAME=value" entries), collecting its output.
inline ProcessOutput run_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        for (const auto& e : extra_env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    ProcessOutput out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.output.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

inline bool have_program(const std::string& name) {
    return run_program({"sh", "-c", "command -v " + name + " >/dev/null"}).exit_code == 0;
}

struct LogRecord {
    spdlog::level::level_enum level;
    std::string text;
};

// Collects what one named logger writes while the object lives.
class LogCapture {
public:
    explicit LogCapture(const std::string& logger_name) : logger_(get_logger(logger_name)) {
        sink_ = std::make_shared<Sink>();
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const {
        std::lock_guard lock(sink_->records_mutex);
        return sink_->records;
    }
    bool has(spdlog::level::level_enum level, const std::string& text) const {
        for (const auto& r : records())
            if (r.level == level && r.text == text) return true;
        return false;
    }
    bool has_containing(const std::string& part) const {
        for (const auto& r : records())
            if (r.text.find(part) != std::string::npos) return true;
        return false;
    }
    std::string dump() const {
        std::string out;
        for (const auto& r : records())
            out += std::string(spdlog::level::to_string_view(r.level).data()) + ": " + r.text + "\n";
        return out;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex records_mutex;
        std::vector<LogRecord> records;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(records_mutex);
            records.push_back({msg.level, std::string(msg.payload.begin(), msg.payload.end())});
        }
        void flush_() override {}
    };

    Logger logger_;
    std::shared_ptr<Sink> sink_;
};

}  // namespace orvalis::hosttest
