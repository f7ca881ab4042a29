#pragma once

// Shared by the bounded random drivers ("fuzzers") under tests/fuzz: the
// command line (--seed, --seconds, --case, --verbose), a seeded generator per
// case so that one case can be replayed on its own, a time budget, and a
// crash note that names the case that was running.
//
//   fuzz::Run run(argc, argv, "fuzz_x", /*default seconds*/ 4);
//   while (run.next()) {
//       auto& rng = run.rng();      // seeded from (seed, case number)
//       ... generate, call, check with run.fail("what", detail) ...
//   }
//   return run.finish();
//
// The seed comes from --seed, else from ORVALIS_FUZZ_SEED (a number, or
// "random" for a fresh one), else the fixed default, so that a CI run is
// repeatable and a failure names the command that replays it.

#include "../support/test_env.h"

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <string_view>

namespace fuzz {

inline constexpr std::uint64_t kDefaultSeed = 20240611;

// splitmix64: spreads (seed, case) into independent generator seeds.
inline std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

class Rng {
public:
    explicit Rng(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t u64() { return engine_(); }
    // Uniform in [0, n); n > 0.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    unsigned char byte() { return static_cast<unsigned char>(engine_()); }
    template <class Container>
    const auto& pick(const Container& c) {
        return c[below(std::size(c))];
    }
    std::string bytes(std::size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(byte());
        return s;
    }

private:
    std::mt19937_64 engine_;
};

// Text of a byte string for a failure report: printable ASCII as is,
// everything else as \xNN, at most `limit` bytes shown.
inline std::string show(std::string_view s, std::size_t limit = 400) {
    std::string out;
    for (std::size_t i = 0; i < s.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char b[5];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    if (s.size() > limit) out += "...(" + std::to_string(s.size()) + " bytes)";
    return out;
}

namespace detail {
inline char g_crash_note[256];
inline void on_fatal_signal(int sig) {
    // Only async-signal-safe calls: write the prepared note, then die of the
    // same signal.
    (void)!::write(STDERR_FILENO, g_crash_note, std::strlen(g_crash_note));
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
inline void on_sanitizer_death() { (void)!::write(STDERR_FILENO, g_crash_note, std::strlen(g_crash_note)); }
inline void install_crash_note() {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reports crashes itself; the note follows its report.
    __sanitizer_set_death_callback(on_sanitizer_death);
#else
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, on_fatal_signal);
#endif
}
}  // namespace detail

// A temporary folder for one fuzzer run, removed at the end; HOME, the XDG
// folders, APPDATA and PROGRAMDATA point into it, so that nothing the code
// under test writes for the user lands elsewhere.
class TempRoot {
public:
    explicit TempRoot(const char* prefix) : path_(orvalis::testenv::make_temp_dir(std::string(prefix) + "-")) {
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                                "APPDATA", "PROGRAMDATA"}) {
            const auto dir = path_ / "env" / var;
            std::filesystem::create_directories(dir);
            orvalis::testenv::set_env(var, dir);
        }
    }
    ~TempRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Every file, folder and link under `root` except those below `inside`:
// name, type, size and link target; compared before and after a case to
// prove that nothing left the folder a server confines its clients to.
inline std::map<std::string, std::string> snapshot_outside(const std::filesystem::path& root,
                                                           const std::filesystem::path& inside) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> seen;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        if (p == inside) {
            it.disable_recursion_pending();
            continue;
        }
        seen[p.lexically_relative(root).string()] = it->is_symlink()     ? "link " + fs::read_symlink(p, ec).string()
                                                    : it->is_directory() ? "dir"
                                                                         : "file " + std::to_string(it->file_size(ec));
    }
    return seen;
}

// What differs between two snapshots; empty when nothing does.
inline std::string snapshot_changes(const std::map<std::string, std::string>& before,
                                    const std::map<std::string, std::string>& after) {
    std::string changed;
    for (const auto& [name, what] : after) {
        const auto it = before.find(name);
        if (it == before.end() || it->second != what) changed += " " + show(name) + " (" + what + ")";
    }
    for (const auto& [name, what] : before) {
        if (!after.count(name)) changed += " gone: " + show(name);
    }
    return changed;
}

class Run {
public:
    // `flags`: the switches this fuzzer knows besides the common ones
    // (given as --name on the command line, asked for with flag("name")).
    Run(int argc, char** argv, const char* name, double default_seconds,
        std::initializer_list<const char*> flags = {})
        : name_(name), seconds_(default_seconds) {
        seed_ = kDefaultSeed;
        if (const char* env = std::getenv("ORVALIS_FUZZ_SEED"); env && *env) {
            seed_ = std::string_view(env) == "random" ? std::random_device{}() : std::strtoull(env, nullptr, 0);
        }
        if (const char* env = std::getenv("ORVALIS_FUZZ_SECONDS"); env && *env) {
            seconds_ = std::strtod(env, nullptr);
        }
        for (int i = 1; i < argc; ++i) {
            const std::string_view a = argv[i];
            const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            if (a == "--seed" && value) {
                seed_ = std::strtoull(value, nullptr, 0);
                ++i;
            } else if (a == "--seconds" && value) {
                seconds_ = std::strtod(value, nullptr);
                ++i;
            } else if (a == "--case" && value) {
                only_case_ = static_cast<long long>(std::strtoull(value, nullptr, 0));
                ++i;
            } else if (a == "--verbose") {
                verbose_ = true;
            } else if (known(flags, a)) {
                flags_.emplace(a.substr(2));
            } else {
                std::string usage = "[--seed N] [--seconds S] [--case K] [--verbose]";
                for (const char* f : flags) usage += std::string(" [--") + f + "]";
                std::fprintf(stderr, "usage: %s %s\n", name_, usage.c_str());
                std::exit(2);
            }
        }
        std::printf("%s: seed %llu, %.1f s (replay: %s --seed %llu)\n", name_,
                    static_cast<unsigned long long>(seed_), seconds_, name_,
                    static_cast<unsigned long long>(seed_));
        std::fflush(stdout);
        detail::install_crash_note();
        start_ = std::chrono::steady_clock::now();
    }

    // Starts the next case; false when the time is up (or the one replayed
    // case is done).
    bool next() {
        if (only_case_ >= 0) {
            if (case_ >= 0) return false;
            case_ = only_case_;
        } else {
            if (case_ >= 0 && elapsed() >= seconds_) return false;
            ++case_;
        }
        rng_ = Rng(mix(seed_ ^ mix(static_cast<std::uint64_t>(case_))));
        std::snprintf(detail::g_crash_note, sizeof detail::g_crash_note,
                      "\n%s: crashed in case %lld; replay: %s --seed %llu --case %lld --verbose\n", name_, case_,
                      name_, static_cast<unsigned long long>(seed_), case_);
        return failures_ < kMaxReported;
    }

    Rng& rng() { return rng_; }
    long long case_number() const { return case_; }
    bool verbose() const { return verbose_; }
    bool flag(const std::string& name) const { return flags_.count(name) > 0; }

    // A broken property that does not fail the run (printed once per kind).
    void note(const std::string& kind, std::string_view detail) {
        if (++notes_[kind] == 1) {
            std::printf("NOTE %s case %lld (not failing): %s\n  %.*s\n", name_, case_, kind.c_str(),
                        static_cast<int>(detail.size()), detail.data());
        }
    }
    double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    std::uint64_t seed() const { return seed_; }

    // Records a broken property of the current case.
    void fail(std::string_view what, std::string_view detail = {}) {
        ++failures_;
        std::printf("FAIL %s case %lld: %.*s\n  %.*s\n  replay: %s --seed %llu --case %lld --verbose\n", name_, case_,
                    static_cast<int>(what.size()), what.data(), static_cast<int>(detail.size()), detail.data(), name_,
                    static_cast<unsigned long long>(seed_), case_);
        std::fflush(stdout);
    }
    bool failed() const { return failures_ > 0; }

    // Prints the summary; the exit code of the test.
    int finish() {
        for (const auto& [kind, n] : notes_) std::printf("NOTE %s: %ld times: %s\n", name_, n, kind.c_str());
        std::printf("%s: %lld cases in %.1f s, %d failures\n", name_, case_ + 1 - (only_case_ >= 0 ? case_ : 0),
                    elapsed(), failures_);
        std::fflush(stdout);
        return failures_ == 0 ? 0 : 1;
    }

private:
    static bool known(std::initializer_list<const char*> flags, std::string_view arg) {
        for (const char* f : flags) {
            if (arg.size() > 2 && arg.substr(0, 2) == "--" && arg.substr(2) == f) return true;
        }
        return false;
    }
    static constexpr int kMaxReported = 20;
    const char* name_;
    double seconds_;
    std::uint64_t seed_ = 0;
    long long only_case_ = -1;
    long long case_ = -1;
    bool verbose_ = false;
    std::set<std::string> flags_;
    std::map<std::string, long> notes_;
    int failures_ = 0;
    Rng rng_{0};
    std::chrono::steady_clock::time_point start_;
};

}  // namespace fuzz
