#pragma once

// Helpers of the host-integration tests (registry, shortcuts, connection
// table, port check): a private set of folders per test, the records of one
// logger, small file helpers.

#include "../support/log_capture.h"
#include "../support/test_env.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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

// A fresh folder tree that stands in for the user's home, every per-user
// folder, APPDATA and PROGRAMDATA for the life of the object. The desktop is
// <home>/Desktop. POSIX: HOME and the XDG folders (XDG_DESKTOP_DIR unset).
// Windows: USERPROFILE, LOCALAPPDATA, APPDATA and PROGRAMDATA, and both
// registry hives of this process are redirected to a key of their own
// (which also names the desktop folder to the shell); programs this one
// starts see the real registry.
class HostEnv {
public:
    HostEnv() {
        using namespace orvalis::testenv;
        root = make_temp_dir("orvalis-hostint-");
        home = root / "home";
        programdata = root / "programdata";
        fs::create_directories(home);
        fs::create_directories(programdata);
        set_env("APPDATA", root / "appdata");
        set_env("PROGRAMDATA", programdata);
#ifdef _WIN32
        config = root / "localappdata";
        set_env("USERPROFILE", home);
        set_env("LOCALAPPDATA", config);
        redirect_registry();
#else
        config = home / ".config";
        set_env("HOME", home);
        set_env("XDG_CONFIG_HOME", config);
        set_env("XDG_DATA_HOME", home / ".local/share");
        set_env("XDG_STATE_HOME", home / ".local/state");
        unset_env("XDG_DESKTOP_DIR");
#endif
    }
    ~HostEnv() {
#ifdef _WIN32
        restore_registry();
#endif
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
    fs::path desktop() const { return home / "Desktop"; }
    // The files that stand in for the registry on POSIX systems.
    fs::path autostart_file() const { return config / "autostart" / "OrvalisScanUtility.desktop"; }
    fs::path hkcu_file() const { return settings_dir() / "registry-HKCU.ini"; }
    fs::path hklm_file() const { return programdata / "OrvalisScanUtility" / "registry-HKLM.ini"; }

    fs::path root, home, config, programdata;

#ifdef _WIN32
    // Makes every write to one of the hives of this process fail, as for a
    // user without the rights to it: the hive becomes a key that has been
    // deleted.
    void make_hive_unwritable(HKEY hive) {
        const std::wstring path = key_path_ + (hive == HKEY_CURRENT_USER ? L"\\GoneHKCU" : L"\\GoneHKLM");
        HKEY gone = nullptr;
        ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &gone, nullptr);
        ::RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
        ::RegOverridePredefKey(HKEY_CURRENT_USER, user_);
        ::RegOverridePredefKey(hive, gone);
        ::RegCloseKey(gone);
    }
    // Ends the redirection: the hives are the real ones again, as for the
    // programs this one starts.
    void use_real_registry() {
        ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    }

private:
    void redirect_registry() {
        key_path_ = L"Software\\OrvalisTests\\" + root.filename().wstring();
        HKEY user = nullptr, machine = nullptr, folders = nullptr;
        const auto create = [](HKEY parent, const std::wstring& path, HKEY* out) {
            return ::RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, out, nullptr) ==
                   ERROR_SUCCESS;
        };
        if (!create(HKEY_CURRENT_USER, key_path_ + L"\\HKCU", &user) ||
            !create(HKEY_CURRENT_USER, key_path_ + L"\\HKLM", &machine))
            throw std::runtime_error("cannot create the test registry key");
        ::RegOverridePredefKey(HKEY_CURRENT_USER, user);
        ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine);
        user_ = user;
        machine_ = machine;
        // A user's hive has the Run key from the start.
        HKEY run = nullptr;
        if (create(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", &run)) ::RegCloseKey(run);
        // The shell reads the desktop folder from the (redirected) user hive.
        const std::wstring desktop_dir = desktop().wstring();
        if (create(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                   &folders)) {
            ::RegSetValueExW(folders, L"Desktop", 0, REG_SZ, reinterpret_cast<const BYTE*>(desktop_dir.c_str()),
                             static_cast<DWORD>((desktop_dir.size() + 1) * sizeof(wchar_t)));
            ::RegCloseKey(folders);
        }
    }
    void restore_registry() {
        ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        ::RegCloseKey(user_);
        ::RegCloseKey(machine_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_path_.c_str());
    }
    std::wstring key_path_;
    HKEY user_ = nullptr;
    HKEY machine_ = nullptr;
#endif
};

struct ProcessOutput {
    int exit_code = -1;
    std::string output;  // standard output and standard error together
};

// Runs argv[0] (a path, or a name looked up on PATH) with the current
// environment plus `extra_env` ("NAME=value" entries), collecting its output.
inline ProcessOutput run_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
#ifdef _WIN32
    // One command line, each argument quoted the way the C runtime splits it.
    std::wstring cmd;
    for (const auto& a : argv) {
        if (!cmd.empty()) cmd += L' ';
        cmd += L'"';
        std::size_t slashes = 0;
        for (wchar_t c : testenv::wide(a)) {
            if (c == L'\\') {
                ++slashes;
                continue;
            }
            cmd.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
            slashes = 0;
            cmd += c;
        }
        cmd.append(slashes * 2, L'\\');
        cmd += L'"';
    }
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto& e : extra_env) {
        const auto eq = e.find('=');
        const char* old = std::getenv(e.substr(0, eq).c_str());
        saved.emplace_back(e.substr(0, eq), old ? old : "");
        testenv::set_env(e.substr(0, eq), e.substr(eq + 1));
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ProcessOutput out;
    if (::CreatePipe(&read_end, &write_end, &sa, 0)) {
        ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = write_end;
        si.hStdError = write_end;
        si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION pi{};
        const bool started =
            ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
        ::CloseHandle(write_end);
        if (started) {
            char buf[4096];
            DWORD n = 0;
            while (::ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) out.output.append(buf, n);
            ::WaitForSingleObject(pi.hProcess, INFINITE);
            DWORD code = 0;
            ::GetExitCodeProcess(pi.hProcess, &code);
            out.exit_code = static_cast<int>(code);
            ::CloseHandle(pi.hThread);
            ::CloseHandle(pi.hProcess);
        }
        ::CloseHandle(read_end);
    }
    for (const auto& [name, value] : saved) {
        if (value.empty()) testenv::unset_env(name);
        else testenv::set_env(name, value);
    }
    out.output = testenv::lf_only(out.output);
    return out;
#else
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
#endif
}

// Whether a program of that name is on the search path.
inline bool have_program(const std::string& name) {
#ifdef _WIN32
    wchar_t found[MAX_PATH];
    return ::SearchPathW(nullptr, testenv::wide(name).c_str(), L".exe", MAX_PATH, found, nullptr) > 0;
#else
    return run_program({"sh", "-c", "command -v " + name + " >/dev/null"}).exit_code == 0;
#endif
}

using testlog::LogCapture;

}  // namespace orvalis::hosttest
