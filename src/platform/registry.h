#pragma once

// A small registry in the Windows sense: hives, keys named by backslash paths
// and typed values (REG_SZ text, REG_DWORD numbers).
//
// Windows: the system registry. Here: one INI file per hive, key paths and
// value names spelt as on Windows and compared without regard to ASCII case:
//   HKEY_CURRENT_USER   registry-HKCU.ini in user_settings_dir()
//   HKEY_LOCAL_MACHINE  registry-HKLM.ini in machine_hive_dir(), which an
//                       ordinary user cannot write (writes then fail, as they
//                       do on Windows without administrator rights)
// The values of HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run
// are the session's XDG autostart entries instead: value <name> is the file
// $XDG_CONFIG_HOME/autostart/<name>.desktop, whose Exec= line carries exactly
// the value's data.
//
// Every write replaces the hive file atomically (temporary file + rename).
// All operations are serialised within the process and may be called from
// any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvalis::platform {

enum class RegistryHive { current_user, local_machine };

// Text of the Run key's path, the key whose values are autostart entries.
inline constexpr const char* kRunKeyPath = R"(Software\Microsoft\Windows\CurrentVersion\Run)";

// A value's data: REG_SZ or REG_DWORD.
using RegistryValue = std::variant<std::string, std::uint32_t>;

// Outcome of one operation. `message` is a readable error text (empty on
// success), the counterpart of the system's error text on Windows.
struct RegistryStatus {
    enum class Code { ok, not_found, access_denied, invalid_argument, io_error };
    Code code = Code::ok;
    std::string message;

    bool ok() const { return code == Code::ok; }
    explicit operator bool() const { return ok(); }
    static RegistryStatus success() { return {}; }
};

enum class RegistryAccess { read, write };

// An opened key. Holds no file handle: every operation reads or replaces the
// hive file as it stands at that moment.
class RegistryKey {
public:
    // Opens an existing key (RegOpenKeyEx). With write access the hive must
    // be writable as well. The Run key always exists.
    static std::optional<RegistryKey> open(RegistryHive hive, std::string_view path, RegistryAccess access,
                                           RegistryStatus* status = nullptr);
    // Opens the key with write access, creating it and its hive when missing
    // (RegCreateKeyEx).
    static std::optional<RegistryKey> create(RegistryHive hive, std::string_view path,
                                             RegistryStatus* status = nullptr);

    // Reads a value; not_found when the key or the value does not exist.
    RegistryStatus query(std::string_view name, RegistryValue& out) const;
    // Reads a REG_SZ value; a value of another type gives invalid_argument.
    RegistryStatus query_string(std::string_view name, std::string& out) const;

    RegistryStatus set_string(std::string_view name, std::string_view data);
    RegistryStatus set_dword(std::string_view name, std::uint32_t data);
    // Deletes a value; not_found when it does not exist.
    RegistryStatus remove(std::string_view name);

    RegistryHive hive() const { return hive_; }
    const std::string& path() const { return path_; }

private:
    RegistryKey(RegistryHive hive, std::string path, bool writable)
        : hive_(hive), path_(std::move(path)), writable_(writable) {}

    RegistryHive hive_;
    std::string path_;
    bool writable_;
};

// POSIX only (on Windows the system registry holds the values and the Run
// key):
// Where a hive lives (for tests and diagnostics).
std::filesystem::path registry_hive_file(RegistryHive hive);
// The folder of the autostart entries ($XDG_CONFIG_HOME/autostart).
std::filesystem::path autostart_dir();

// The Exec= text of a desktop entry for a Run value's data, and back. The
// mapping is reversible for any data; for data of the form
// "<path>" <arguments> it is the data itself unless the path holds characters
// that the Desktop Entry quoting rules require to be escaped.
std::string run_data_to_exec(std::string_view data);
std::string exec_to_run_data(std::string_view exec);

}  // namespace orvalis::platform
