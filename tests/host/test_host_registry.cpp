// The registry layer (INI hives, the Run key as XDG autostart entries; on
// Windows the registry itself) and autostart registration (RegistryManager,
// StartupManager).

#include "config/settings_manager.h"
#include "host_integration_support.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "host/registry_manager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;
using namespace orvalis;
using namespace orvalis::hosttest;
using platform::RegistryAccess;
using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegistryStatus;
using platform::RegistryValue;
using Code = RegistryStatus::Code;

namespace {

// Holds the AutoStart value, which is looked for in either hive. The install identifier and the
// shortcut marks live under a key of their own, Software\OrvalisScanUtility.
const char* kProgramKey = R"(Software\OrvalisReceiver)";

// Path of the running test program. RegistryManager compares the Run value with the path of the
// process it runs in, so in-process tests build their data from this and not from a literal path.
std::string exe() { return platform::executable_path().string(); }

// The file name the probe has when a test copies it.
#ifdef _WIN32
const char* kProbeName = "OrvalisScanUtility.exe";
#else
const char* kProbeName = "OrvalisScanUtility";
#endif

// Works byte by byte. The lambda takes an unsigned char because std::toupper is undefined for
// negative values, which the bytes of non-ASCII text would give where char is signed.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Writes the Run value directly, as another program (or an older version)
// would have left it.
void put_run_value(const std::string& data) {
    auto key = RegistryKey::open(RegistryHive::current_user, platform::kRunKeyPath, RegistryAccess::write);
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on
    // and fails at its own checks. ASSERT also needs a function that returns void.
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_string("OrvalisScanUtility", data));
}

// Gives nullopt both when the key cannot be opened and when the value is missing. A value that
// exists but is empty comes back as an empty string, and the StartupTest cases depend on that
// difference.
std::optional<std::string> run_value() {
    auto key = RegistryKey::open(RegistryHive::current_user, platform::kRunKeyPath, RegistryAccess::read);
    std::string data;
    if (!key || !key->query_string("OrvalisScanUtility", data)) return std::nullopt;
    return data;
}

// Outcomes are ignored on purpose, so the call also serves as a reset when there is nothing to
// remove.
void remove_run_value() {
    if (auto key = RegistryKey::open(RegistryHive::current_user, platform::kRunKeyPath, RegistryAccess::write))
        key->remove("OrvalisScanUtility");
}

// Loops that check the preference in each round call this first. Otherwise a 1 left by the round
// before would satisfy the check.
void remove_autostart_pref(RegistryHive hive) {
    if (auto key = RegistryKey::open(hive, kProgramKey, RegistryAccess::write)) key->remove("AutoStart");
}

// Gives nullopt for a missing key, a missing value and a value of another type alike, so a test
// that expects 1u also proves the value was stored as a number.
std::optional<std::uint32_t> autostart_pref(RegistryHive hive) {
    auto key = RegistryKey::open(hive, kProgramKey, RegistryAccess::read);
    RegistryValue v;
    // The type is tested before std::get, which throws std::bad_variant_access when the variant
    // holds text.
    if (!key || !key->query("AutoStart", v) || !std::holds_alternative<std::uint32_t>(v)) return std::nullopt;
    return std::get<std::uint32_t>(v);
}

#ifndef _WIN32
std::string exec_line_of(const fs::path& desktop_file) {
    const std::string text = read_file(desktop_file);
    // The leading line break makes only a line that starts with Exec= match, not one such as
    // TryExec=. It also means an Exec line at the very start of the file is not found.
    const auto pos = text.find("\nExec=");
    if (pos == std::string::npos) return {};
    // With "[Desktop Entry]\nExec=a\n" pos is 15, the next line break is at 22, and substr(16, 6)
    // gives "Exec=a". Without a final line break the length becomes huge and substr stops at the
    // end of the text.
    return text.substr(pos + 1, text.find('\n', pos + 1) - pos - 1);
}
#endif

class RegistryTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each body gets its own HostEnv. Tests rely
    // on starting without stored values: RecognitionLogsAMissingValue, for one, expects no Run
    // value and removes none first.
    HostEnv env;
};

// ---- INI hives --------------------------------------------------------------
// Round trips and missing things hold for the registry of both systems
// (on Windows the real one, redirected to a key of the test's own); the
// rest is about the files that stand in for it on POSIX systems.

TEST_F(RegistryTest, IniHiveRoundTripsTextAndNumbers) {
    // Texts that clash with the syntax of an INI file: blanks at either end, the separator, a
    // section head, a comment mark, line breaks and control characters. The one with a NUL needs
    // its length of 10 (3 + 1 + 6), since a conversion from the bare literal would stop at the
    // NUL.
    const std::vector<std::string> texts = {
        "plain", "", "with spaces  ", " leading blank", "back\\slash", "a=b=c", "line\nbreak\r\ttab",
        "[not a section]", ";not a comment", "스캔 폴더 ✓", "\x01\x7f",
#ifndef _WIN32
        std::string("nul\0inside", 10),
#endif
    };
    {
        // The enclosing block ends this handle before the key is opened again, so what is read
        // below cannot come from state kept in the writing handle.
        auto key = RegistryKey::create(RegistryHive::current_user, R"(Software\OrvalisScanUtility)");
        ASSERT_TRUE(key);
#ifdef _WIN32
        // A REG_SZ value ends at its first NUL: such text is refused whole.
        EXPECT_EQ(key->set_string("nul", std::string("nul\0inside", 10)).code, Code::invalid_argument);
#endif
        for (std::size_t i = 0; i < texts.size(); ++i)
            ASSERT_TRUE(key->set_string("text" + std::to_string(i), texts[i])) << i;
        // The largest 32-bit value, which would come back changed if it passed through a signed
        // 32-bit type on its way.
        ASSERT_TRUE(key->set_dword("number", 0xffffffffu));
        // Names need escaping as much as data does. Taken literally, this one would end at the
        // first "=" and its second half would start a line like a section head.
        ASSERT_TRUE(key->set_dword("weird=name\n[x", 7));
    }
    // A fresh handle, other letter case in key path and value names.
    auto key = RegistryKey::open(RegistryHive::current_user, R"(SOFTWARE\orvalisscanutility)", RegistryAccess::read);
    ASSERT_TRUE(key);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string got;
        ASSERT_TRUE(key->query_string("TEXT" + std::to_string(i), got)) << i;
        EXPECT_EQ(got, texts[i]) << i;
    }
    RegistryValue v;
    ASSERT_TRUE(key->query("Number", v));
    // std::get throws if the number came back as text, so this checks the type as well as the
    // value.
    EXPECT_EQ(std::get<std::uint32_t>(v), 0xffffffffu);
    ASSERT_TRUE(key->query("WEIRD=NAME\n[X", v));
    EXPECT_EQ(std::get<std::uint32_t>(v), 7u);
    std::string text;
    // A number asked for as text is refused, not converted, and the code differs from the
    // not_found of a missing value.
    EXPECT_EQ(key->query_string("number", text).code, Code::invalid_argument);
}

#ifndef _WIN32
// Fixes the stored format: the type is a prefix of the data (sz: or dword:), and the values follow
// their section head in the order in which they were first written.
TEST_F(RegistryTest, IniHiveFileIsReadablePrivateAndReplacedWhole) {
    {
        auto key = RegistryKey::create(RegistryHive::current_user, R"(Software\OrvalisScanUtility)");
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->set_string("InstallID", "0f8c"));
        ASSERT_TRUE(key->set_dword("shortcut_created_global", 1));
        ASSERT_TRUE(key->set_dword("shortcut_created_global", 0));  // replaces, no duplicate
    }
    const std::string text = read_file(env.hkcu_file());
    // The block is searched for as one piece, so a line between these three, or another order,
    // fails. The number was set to 1 and then to 0 and must keep its single place.
    EXPECT_NE(text.find("[Software\\OrvalisScanUtility]\nInstallID=sz:0f8c\nshortcut_created_global=dword:0\n"),
              std::string::npos)
        << text;
    // Catches an old line that was left elsewhere in the file instead of being replaced.
    EXPECT_EQ(text.find("dword:1"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(env.hkcu_file().c_str(), &st), 0);
    // The mask drops the file type bits of st_mode. What remains must be read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Written through a temporary file and a rename: nothing else is left.
    std::vector<std::string> names;
    // Directory order is unspecified, but one entry is expected, so no sorting is needed. A
    // temporary file left behind would show up as a second name.
    for (const auto& e : fs::directory_iterator(env.settings_dir())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"registry-HKCU.ini"});
    EXPECT_EQ(platform::registry_hive_file(RegistryHive::current_user), env.hkcu_file());
    EXPECT_EQ(platform::registry_hive_file(RegistryHive::local_machine), env.hklm_file());
}

#endif

TEST_F(RegistryTest, IniHiveMissingThingsAndReadOnlyHandles) {
    RegistryStatus st;
    // open does not create a missing key. The reason comes through the optional status argument,
    // while the returned object only tells success from failure.
    EXPECT_FALSE(RegistryKey::open(RegistryHive::current_user, R"(Software\Nothing)", RegistryAccess::read, &st));
    EXPECT_EQ(st.code, Code::not_found);

    // The handle is dropped at once and no value is written, so the key itself has to be stored
    // for the open below to succeed.
    ASSERT_TRUE(RegistryKey::create(RegistryHive::current_user, R"(Software\Empty)"));
    auto ro = RegistryKey::open(RegistryHive::current_user, R"(Software\Empty)", RegistryAccess::read);
    ASSERT_TRUE(ro);  // a key without values exists
    RegistryValue v;
    EXPECT_EQ(ro->query("x", v).code, Code::not_found);
    // Access is settled when the key is opened. Removing "x" through the read handle gives
    // access_denied although no such value exists, so the access check comes before the lookup.
    EXPECT_EQ(ro->set_dword("x", 1).code, Code::access_denied);
    EXPECT_EQ(ro->remove("x").code, Code::access_denied);

    auto rw = RegistryKey::open(RegistryHive::current_user, R"(Software\Empty)", RegistryAccess::write);
    ASSERT_TRUE(rw);
    EXPECT_EQ(rw->remove("x").code, Code::not_found);
    ASSERT_TRUE(rw->set_dword("x", 1));
    // Set as "x" and removed as "X": removal disregards letter case just as reading does.
    ASSERT_TRUE(rw->remove("X"));
    EXPECT_EQ(rw->query("x", v).code, Code::not_found);
}

#ifndef _WIN32
TEST_F(RegistryTest, IniHiveRefusesMalformedKeyPaths) {
    // An empty path, an empty component at the start, the end or in the middle, and characters
    // that would break a "[path]" section head: brackets and a line break.
    for (const char* path : {"", "\\Software", "Software\\", "Software\\\\X", "Soft[ware", "Soft]ware", "a\nb"}) {
        // Declared inside the loop so that the code of an earlier path cannot make a later check
        // pass.
        RegistryStatus st;
        EXPECT_FALSE(RegistryKey::create(RegistryHive::current_user, path, &st)) << path;
        EXPECT_EQ(st.code, Code::invalid_argument) << path;
    }
}

TEST_F(RegistryTest, MachineHiveWritesFailWhenItsFolderCannotBeMade) {
    // PROGRAMDATA names a regular file: no folder can be made below it, not
    // even by root.
    write_file(env.root / "blocker", "x");
    ::setenv("PROGRAMDATA", (env.root / "blocker").c_str(), 1);
    RegistryStatus st;
    // The failure has to show at creation, before any value is set, so a caller can turn to the
    // other hive at that point.
    EXPECT_FALSE(RegistryKey::create(RegistryHive::local_machine, kProgramKey, &st));
    EXPECT_FALSE(st.ok());
    // The status carries a text as well as a code, for callers that log the reason.
    EXPECT_FALSE(st.message.empty());
    // The user hive is unaffected.
    EXPECT_TRUE(RegistryKey::create(RegistryHive::current_user, kProgramKey));
}

// ---- The Run key as the XDG autostart entry ------------------------------------

TEST_F(RegistryTest, RunValueIsTheAutostartEntry) {
    const std::string data = "\"/opt/orvalis/OrvalisScanUtility\" --startup";
    put_run_value(data);
    // The program's entry shows its name and icon: the shipped icon file
    // where the program finds it, else the icon theme's name.
    const fs::path shipped_icon = orvalis::platform::resource_dir() / "src/resources/icons/ico.png";
    const std::string icon = fs::is_regular_file(shipped_icon) ? shipped_icon.string() : "OrvalisScanUtility";
    EXPECT_EQ(read_file(env.autostart_file()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Orvalis Scan Utility\n"
              "Icon=" + icon + "\n"
              "Exec=\"/opt/orvalis/OrvalisScanUtility\" --startup\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(run_value(), data);
    // The key path is matched without regard to letter case, as on Windows.
    auto key = RegistryKey::open(RegistryHive::current_user, R"(software\microsoft\windows\currentversion\run)",
                                 RegistryAccess::write);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->remove("OrvalisScanUtility"));
    EXPECT_FALSE(fs::exists(env.autostart_file()));
    EXPECT_EQ(run_value(), std::nullopt);
    EXPECT_EQ(key->remove("OrvalisScanUtility").code, Code::not_found);
    // Nothing of it went into the INI hive.
    EXPECT_FALSE(fs::exists(env.hkcu_file()));
}

TEST_F(RegistryTest, RunValueDataMapsToExecQuotingAndBack) {
    struct Case {
        std::string data, exec;
    };
    // The two levels of escaping add up. A backslash in a quoted path becomes two by the quoting
    // rule and four by the string rule, while $ becomes \$ and then \\$. A leading blank is
    // written as \s, since blanks after "=" are dropped on reading. Empty data still gives an
    // entry.
    const std::vector<Case> cases = {
        {R"("/usr/bin/OrvalisScanUtility" --startup)", R"(Exec="/usr/bin/OrvalisScanUtility" --startup)"},
        {R"("/home/u/Orvalis Scan/app" --startup)", R"(Exec="/home/u/Orvalis Scan/app" --startup)"},
        // Inside quotes " ` $ \ take a backslash, and the string level doubles
        // every backslash; % is doubled everywhere.
        {R"("/opt/$HOME/a`b`/app" --startup)", R"(Exec="/opt/\\$HOME/a\\`b\\`/app" --startup)"},
        {R"("/opt/back\slash/app" --startup)", R"(Exec="/opt/back\\\\slash/app" --startup)"},
        {R"("/opt/100%/app" --startup)", R"(Exec="/opt/100%%/app" --startup)"},
        {R"(/usr/bin/app --startup)", R"(Exec=/usr/bin/app --startup)"},
        {R"( "/lead"  --startup)", R"(Exec=\s"/lead"  --startup)"},
        {"", "Exec="},
    };
    for (const auto& c : cases) {
        // Each round overwrites the entry of the one before. The three checks then cover the text
        // in the file, the way back through the registry interface, and the pair of conversion
        // functions without any file.
        put_run_value(c.data);
        EXPECT_EQ(exec_line_of(env.autostart_file()), c.exec) << c.data;
        EXPECT_EQ(run_value(), c.data) << c.data;
        EXPECT_EQ(platform::exec_to_run_data(platform::run_data_to_exec(c.data)), c.data);
    }
}

TEST_F(RegistryTest, AutostartEntryIsValidAndLaunchesTheProgramWithStartup) {
    // A program at a path holding blanks and characters the Exec rules
    // escape; it records its own path and arguments.
    // (No "%": GLib checks that the program exists before it expands "%%".)
    const fs::path dir = env.root / "Orvalis Scan $dir \\ 'q'";
    fs::create_directories(dir);
    const fs::path program = dir / "Orvalis`Scan";
    // Kept outside the oddly named folder because the script below puts this path between single
    // quotes, and that folder's name contains some.
    const fs::path record = env.root / "launched.txt";
    // "$0" is the path the script was started with and "$@" gives each argument a line of its own.
    // An argument split or joined by wrong quoting would therefore change the record.
    write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() + "'\n");
    // Replaces the mode of the file. Without the owner's execute bit the entry could not start it.
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    put_run_value("\"" + program.string() + "\" --startup");

    // The validator is optional and its checks are skipped when it is absent, whereas a missing
    // gio below fails the test.
    if (have_program("desktop-file-validate")) {
        const auto v = run_program({"desktop-file-validate", env.autostart_file().string()});
        EXPECT_EQ(v.exit_code, 0) << v.output;
        EXPECT_EQ(v.output.find("error"), std::string::npos) << v.output;
    }
    ASSERT_TRUE(have_program("gio")) << "gio (libglib2.0-bin) is needed to launch the entry as a session does";
    // GLib parses and launches the entry the way desktop sessions do.
    const auto launch = run_program({"gio", "launch", env.autostart_file().string()});
    ASSERT_EQ(launch.exit_code, 0) << launch.output;
    // gio does not wait for the child: wait until the record is complete.
    const std::string expected = program.string() + "\n--startup\n";
    // Waits at most 1000 times 10 ms, about ten seconds. It compares the full text instead of
    // asking whether the file exists, because the shell creates the file for the redirection
    // before printf fills it.
    for (int i = 0; i < 1000 && read_file(record) != expected; ++i) ::usleep(10000);
    EXPECT_EQ(read_file(record), expected);
}

TEST_F(RegistryTest, DisabledAutostartEntryCountsAsMissing) {
    // Either flag alone is enough. The entry still has a usable Exec line, yet the value reads as
    // missing and not as that line.
    for (const char* flag : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        write_file(env.autostart_file(),
                   std::string("[Desktop Entry]\nType=Application\nExec=\"/x\" --startup\n") + flag + "\n");
        EXPECT_EQ(run_value(), std::nullopt) << flag;
    }
    write_file(env.autostart_file(),
               "# comment\n[Other]\nExec=no\n[Desktop Entry]\nName=x\nExec = \"/x\" --startup \n");
    // Only the Exec of the [Desktop Entry] group counts, so "no" is passed over. The blanks around
    // "=" and at the end of the line are not part of the data.
    EXPECT_EQ(run_value(), "\"/x\" --startup");
}

TEST_F(RegistryTest, RunValueNamesMustBeFileNames) {
    auto key = RegistryKey::open(RegistryHive::current_user, platform::kRunKeyPath, RegistryAccess::write);
    ASSERT_TRUE(key);
    // The value name becomes the name of a .desktop file, so names that are empty, stand for a
    // folder or hold a separator are refused.
    for (const char* name : {"", ".", "..", "../evil", "a/b"})
        EXPECT_EQ(key->set_string(name, "x").code, Code::invalid_argument) << name;
    // An autostart entry can hold a command line only, so a number is refused even under a valid
    // name.
    EXPECT_EQ(key->set_dword("OrvalisScanUtility", 1).code, Code::invalid_argument);
    // Where "../evil" would have ended up: one level above the autostart folder.
    EXPECT_FALSE(fs::exists(env.config / "evil.desktop"));
}

#endif  // the INI hives and the XDG autostart entry

// ---- RegistryManager -------------------------------------------------------

TEST_F(RegistryTest, RecognitionRule) {
    // This path must hold no blank. Unquoted data counts only up to its first blank, so the two
    // unquoted cases below would otherwise not be recognised.
    const std::string p = exe();
    struct Case {
        std::string data;
        bool recognised;
    };
    // The path is taken from between the quotes, or up to the first blank if there are none, and
    // compared as text apart from letter case. The argument plays no part, so data without
    // --startup is recognised too. Spellings such as "/./" that lead to the same file do not
    // match.
    const std::vector<Case> cases = {
        {"\"" + p + "\" --startup", true},
        {"\"" + upper(p) + "\" --startup", true},  // letter case disregarded
        {"  \"" + p + "\" --startup \t", true},    // blanks at both ends
        {"\"" + p + "\"", true},
        {"\"" + p, true},   // no closing quote: quotes stripped
        {p, true},          // unquoted, no argument
        {p + " --startup", true},
        {"\"/other/copy/OrvalisScanUtility\" --startup", false},  // another copy
        {"\"" + p + "/\" --startup", false},                      // nothing is normalised
        {"\"" + fs::path(p).parent_path().string() + "/./" + fs::path(p).filename().string() + "\" --startup", false},
        {"", false},
    };
    for (const auto& c : cases) {
        put_run_value(c.data);
        // Each call has to read the Run value anew. An answer kept from an earlier round would
        // fail as soon as the expected result changes.
        EXPECT_EQ(RegistryManager::is_autostart_enabled(), c.recognised) << c.data;
    }
}

TEST_F(RegistryTest, RecognitionLogsAMissingValue) {
    // Has to exist before the call under test, since it can only record what is logged while it is
    // there.
    LogCapture log("registry_manager");
    EXPECT_FALSE(RegistryManager::is_autostart_enabled());
    const std::string line =
        R"(Registry key not found: OrvalisScanUtility in Software\Microsoft\Windows\CurrentVersion\Run)";
    EXPECT_TRUE(log.has(spdlog::level::info, line)) << log.dump();
}

TEST_F(RegistryTest, EnableWritesTheRunValueAndThePreference) {
    LogCapture log("registry_manager");
    EXPECT_TRUE(RegistryManager::enable_autostart());
    // The current form of the value: the path always in quotes, then one blank and the argument.
    // Migration produces the same text.
    const std::string data = "\"" + exe() + "\" --startup";
    EXPECT_EQ(run_value(), data);
#ifndef _WIN32
    // Holds as long as the path of the test program has no character that the Exec mapping
    // escapes.
    EXPECT_EQ(exec_line_of(env.autostart_file()), "Exec=" + data);
#endif
    EXPECT_TRUE(log.has(spdlog::level::info, "Windows registry auto-start enabled: " + data)) << log.dump();
    // Machine hive first: writable here (PROGRAMDATA is a temporary folder).
    EXPECT_EQ(autostart_pref(RegistryHive::local_machine), 1u);
    // The user hive is only a fallback and stays untouched when the machine hive took the value.
    EXPECT_EQ(autostart_pref(RegistryHive::current_user), std::nullopt);
    EXPECT_TRUE(RegistryManager::is_autostart_enabled());
}

TEST_F(RegistryTest, DisableWithAndWithoutAValue) {
    {
        LogCapture log("registry_manager");
        // Having nothing to delete counts as success and the preference is still set to 0. Only
        // the "disabled" line is left out, as no value was removed.
        EXPECT_TRUE(RegistryManager::disable_autostart());  // nothing to delete
        EXPECT_EQ(autostart_pref(RegistryHive::local_machine), 0u);
        EXPECT_FALSE(log.has_containing("auto-start disabled")) << log.dump();
    }
    ASSERT_TRUE(RegistryManager::enable_autostart());
    // Created after enable_autostart so that the lines logged by enabling are not among the
    // records.
    LogCapture log("registry_manager");
    EXPECT_TRUE(RegistryManager::disable_autostart());
    EXPECT_EQ(run_value(), std::nullopt);
    EXPECT_FALSE(fs::exists(env.autostart_file()));
    EXPECT_EQ(autostart_pref(RegistryHive::local_machine), 0u);
    EXPECT_TRUE(log.has(spdlog::level::info, "Windows registry auto-start disabled")) << log.dump();
}

TEST_F(RegistryTest, EnableAndDisableFailWhenTheRunKeyCannotBeOpened) {
#ifdef _WIN32
    env.make_hive_unwritable(HKEY_CURRENT_USER);
#else
    // A regular file in place of the folder stops the Run key from opening even for root, whom
    // permission bits would not hold back.
    write_file(env.config / "autostart", "a file where the folder should be");
#endif
    LogCapture log("registry_manager");
    EXPECT_FALSE(RegistryManager::enable_autostart());
    EXPECT_TRUE(log.has_containing("Failed to enable auto-start: ")) << log.dump();
    EXPECT_EQ(autostart_pref(RegistryHive::local_machine), std::nullopt);  // not written after a failure
    // Failing to open the key is told apart from finding no value in it: the latter returns true
    // in DisableWithAndWithoutAValue.
    EXPECT_FALSE(RegistryManager::disable_autostart());
    EXPECT_TRUE(log.has_containing("Failed to disable auto-start: ")) << log.dump();
    EXPECT_EQ(autostart_pref(RegistryHive::local_machine), std::nullopt);
}

TEST_F(RegistryTest, PreferenceFallsBackToTheUserHiveSilently) {
#ifdef _WIN32
    // As for a user without administrator rights.
    env.make_hive_unwritable(HKEY_LOCAL_MACHINE);
#else
    // No folder can be made below a regular file, so the machine hive fails here for root as well.
    write_file(env.root / "blocker", "x");
    testenv::set_env("PROGRAMDATA", env.root / "blocker");
#endif
    LogCapture log("registry_manager");
    RegistryManager::_save_autostart_preference(true);
    EXPECT_EQ(autostart_pref(RegistryHive::current_user), 1u);
    // Falling back to the user hive is an ordinary outcome and leaves no log line. Only the
    // failure of both hives below is reported.
    EXPECT_TRUE(log.records().empty()) << log.dump();

    // Both hives unwritable: one error line, nothing raised.
#ifdef _WIN32
    env.make_hive_unwritable(HKEY_CURRENT_USER);
#else
    // The folder now holds the user hive written by the first half, so it must go before a file
    // can take its name.
    fs::remove_all(env.settings_dir());
    write_file(env.settings_dir(), "x");
#endif
    RegistryManager::_save_autostart_preference(false);
    EXPECT_TRUE(log.has_containing("Failed to save auto-start preference: ")) << log.dump();
}

TEST_F(RegistryTest, PreferenceFallsBackWhenAnOrdinaryUserRunsIt) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows: the machine hive of a user without administrator rights is the case above";
#else
    // Only root can switch to another user, so the test is skipped elsewhere.
    // PreferenceFallsBackToTheUserHiveSilently covers the fallback without such rights.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become user nobody";
    ASSERT_TRUE(have_program("setpriv"));
    // The probe and a home that user nobody may use; PROGRAMDATA unset, so the
    // machine hive is /var/lib/OrvalisScanUtility, which nobody cannot write.
    fs::permissions(env.root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path probe = env.root / "probe";
    fs::copy_file(ORVALIS_REGISTRY_PROBE, probe);
    fs::permissions(probe, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                               fs::perms::group_read | fs::perms::others_read);
    const fs::path home = env.root / "nobody-home";
    fs::create_directories(home);
    // The numbers have to be the ids of the nobody and nogroup names passed to setpriv below.
    // Otherwise the probe could not write its hive or its autostart entry in this home.
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    // Both variables are removed so that the user's files land under HOME/.config, which is where
    // the checks below read them.
    const auto out = run_program({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env",
                                  "-u", "PROGRAMDATA", "-u", "XDG_CONFIG_HOME", "HOME=" + home.string(),
                                  probe.string(), "enable"});
    ASSERT_EQ(out.exit_code, 0) << out.output;
    EXPECT_NE(out.output.find("result=1"), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("Failed to save auto-start preference"), std::string::npos) << out.output;
    const std::string hkcu = read_file(home / ".config/OrvalisScanUtility/registry-HKCU.ini");
    // The preference in the user's own hive, next to a success result and no error line, shows
    // that the fallback took place.
    EXPECT_NE(hkcu.find("[Software\\OrvalisReceiver]\nAutoStart=dword:1\n"), std::string::npos) << hkcu;
    EXPECT_EQ(exec_line_of(home / ".config/autostart/OrvalisScanUtility.desktop"),
              "Exec=\"" + probe.string() + "\" --startup");
#endif
}

TEST_F(RegistryTest, ProgramInstalledUnderAPathWithBlanks) {
    // A copy of the probe in a folder with a blank, as after an installation
    // to such a place: the quoted form is recognised, the unquoted one is not
    // (only the text up to the first blank counts), and migration leaves the
    // unquoted one alone because it holds --startup.
    const fs::path dir = env.root / "Orvalis Scan";
    fs::create_directories(dir);
    const fs::path probe = dir / kProbeName;
    fs::copy_file(testenv::path_of(ORVALIS_REGISTRY_PROBE), probe);
    fs::permissions(probe, fs::perms::owner_all);
#ifdef _WIN32
    // The probe is a program of its own, which sees the real registry: so
    // does this test, which removes the Run value again at the end.
    env.use_real_registry();
    // Removing the value in a destructor also covers a test body that is left early by a failed
    // ASSERT.
    struct RemoveAtEnd {
        ~RemoveAtEnd() { remove_run_value(); }
    } remove_at_end;
#endif
    // First makes sure that the probe sees its own path with the blank in it, as the recognition
    // checks below compare against that path. The line break in the search text excludes a longer
    // path.
    EXPECT_NE(run_program({probe.string(), "exe"}).output.find("exe=" + probe.string() + "\n"), std::string::npos);

    put_run_value("\"" + probe.string() + "\" --startup");
    EXPECT_NE(run_program({probe.string(), "is_enabled"}).output.find("result=1"), std::string::npos);

    // Here the text up to the first blank ends in ".../Orvalis", which is not the path of the
    // probe.
    const std::string unquoted = probe.string() + " --startup";
    put_run_value(unquoted);
    EXPECT_NE(run_program({probe.string(), "is_enabled"}).output.find("result=0"), std::string::npos);
    run_program({probe.string(), "migrate"});
    EXPECT_EQ(run_value(), unquoted);
}

// ---- StartupManager --------------------------------------------------------

class StartupTest : public RegistryTest {
protected:
    // Runs once env exists. The settings file gets a folder of its own below env.root, so it does
    // not mix with the hives or the autostart folder.
    void SetUp() override {
        fs::create_directories(env.root / "exe");
        settings = std::make_unique<SettingsManager>("settings.json", env.root / "exe");
    }
    // Parses the file anew at each call, so it shows what was saved and not what SettingsManager
    // holds in memory. It throws if the file is missing or is not JSON.
    nlohmann::json saved() const { return nlohmann::json::parse(read_file(settings->settings_file())); }

    // Held by pointer because it can only be built in SetUp. As a member of the derived class it
    // is destroyed before env, which belongs to the base class.
    std::unique_ptr<SettingsManager> settings;
};

TEST_F(StartupTest, ConstructionMigratesAnOldFormValue) {
    // What the three share is the missing --startup. The last one names another path entirely and
    // is still replaced by the path of the running program.
    const std::vector<std::string> old_forms = {"\"" + exe() + "\"", exe(), "\"C:\\Old\\OrvalisScanUtility.exe\""};
    for (const auto& old : old_forms) {
        remove_autostart_pref(RegistryHive::local_machine);
        put_run_value(old);
        LogCapture log("registry_manager");
        // Migration happens in the constructor, so nothing else is called before the checks.
        StartupManager manager(*settings);
        EXPECT_EQ(run_value(), "\"" + exe() + "\" --startup") << old;
        EXPECT_EQ(autostart_pref(RegistryHive::local_machine), 1u) << old;
        EXPECT_TRUE(log.has(spdlog::level::info, "Migrating old auto-start entry")) << log.dump();
    }
}

TEST_F(StartupTest, ConstructionLeavesCurrentFormAndMissingValuesAlone) {
    // A value with --startup is left alone even when it points to another program, and an empty
    // value is not taken for an old form.
    for (const std::optional<std::string>& value : {std::optional<std::string>("\"/elsewhere/app\" --startup"),
                                                   std::optional<std::string>(), std::optional<std::string>("")}) {
        remove_run_value();
        if (value) put_run_value(*value);
        LogCapture log("registry_manager");
        StartupManager manager(*settings);
        // Compares optionals, so a missing value must stay missing and an empty one must stay
        // empty.
        EXPECT_EQ(run_value(), value);
        // No preference in the machine hive shows that the enabling path, which writes one, was
        // not taken.
        EXPECT_EQ(autostart_pref(RegistryHive::local_machine), std::nullopt);
        EXPECT_FALSE(log.has_containing("Migrating")) << log.dump();
    }
}

TEST_F(StartupTest, ReconciliationCases) {
    struct Case {
        const char* name;
        bool registry_on;
        bool setting;
        bool ftp_running;
        bool want_registry;
        bool want_setting;
        const char* want_line;  // the decision's log line, or nullptr
    };
    // When the two sides disagree and no server ran, the setting follows the registry. When FTP
    // ran, a setting that is on puts the Run value back, but one that is off leaves an existing
    // Run value in place and logs no decision line. When both agree, nothing changes.
    const Case cases[] = {
        {"registry on, setting off, idle", true, false, false, true, true,
         "서버 미실행 상태이므로 설정을 레지스트리에 맞춰 업데이트"},
        {"registry off, setting on, FTP ran", false, true, true, true, true,
         "서버 실행 중이므로 레지스트리를 설정에 맞춰 업데이트"},
        {"registry on, setting off, FTP ran", true, false, true, true, false, nullptr},
        {"registry off, setting on, idle", false, true, false, false, false,
         "서버 미실행 상태이므로 설정을 레지스트리에 맞춰 업데이트"},
        {"both on", true, true, false, true, true, nullptr},
        {"both off, FTP ran", false, false, true, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rounds share one environment, so each sets the Run value and both settings again
        // before it builds its manager.
        remove_run_value();
        if (c.registry_on) put_run_value("\"" + exe() + "\" --startup");
        settings->set_setting("general", "autostart", c.setting);
        settings->set_setting("ftp", "last_state", c.ftp_running);
        ASSERT_TRUE(settings->save_settings());
        StartupManager manager(*settings);

        LogCapture log("registry_manager");
        manager.sync_startup_setting();
        EXPECT_EQ(manager.is_autostart_enabled(), c.want_registry);
        EXPECT_EQ(settings->get_bool("general", "autostart"), c.want_setting);
        // The setting is checked in memory above and on disk here, as a change that was not saved
        // would be lost at the next start.
        EXPECT_EQ(saved()["general"]["autostart"].get<bool>(), c.want_setting);
        const bool differ = c.registry_on != c.setting;
        const std::string sync_line = std::string("Syncing startup setting: Registry=") +
                                      (c.registry_on ? "True" : "False") + ", Config=" +
                                      (c.setting ? "True" : "False");
        // The comparison works both ways: the line must appear when the two sides differ and must
        // be absent when they agree.
        EXPECT_EQ(log.has(spdlog::level::info, sync_line), differ) << log.dump();
        if (c.want_line) {
            EXPECT_TRUE(log.has(spdlog::level::info, c.want_line)) << log.dump();
        }
    }
}

TEST_F(StartupTest, ReconciliationTreatsAnotherCopyAsOffAndAnyServerAsRunning) {
    put_run_value("\"/other/copy/OrvalisScanUtility\" --startup");
    settings->set_setting("general", "autostart", true);
    StartupManager manager(*settings);
    // The Run value belongs to another copy and counts as off, the setting is on and no server
    // ran. So the setting is turned off, and the other copy's value stays as it is.
    manager.sync_startup_setting();
    EXPECT_FALSE(saved()["general"]["autostart"].get<bool>());
    EXPECT_EQ(run_value(), "\"/other/copy/OrvalisScanUtility\" --startup");

    // The SFTP run state counts as well: the Run value follows the setting.
    settings->set_setting("general", "autostart", true);
    settings->set_setting("sftp", "last_state", true);
    manager.sync_startup_setting();
    // The setting is on again and a server has run, so this time the other copy's value is
    // overwritten with this program's.
    EXPECT_EQ(run_value(), "\"" + exe() + "\" --startup");
}

TEST_F(StartupTest, SetAutostartStoresTheSettingOnSuccessOnly) {
    StartupManager manager(*settings);
    EXPECT_TRUE(manager.set_autostart(true));
    EXPECT_TRUE(manager.registry.is_autostart_enabled());
    EXPECT_TRUE(saved()["general"]["autostart"].get<bool>());

    EXPECT_TRUE(manager.set_autostart(false));
    EXPECT_EQ(run_value(), std::nullopt);
    EXPECT_FALSE(saved()["general"]["autostart"].get<bool>());

#ifdef _WIN32
    env.make_hive_unwritable(HKEY_CURRENT_USER);
#else
    // The calls above may have left the folder in place, so it is removed before a file takes its
    // name and blocks the Run key.
    fs::remove_all(env.config / "autostart");
    write_file(env.config / "autostart", "blocked");
#endif
    EXPECT_FALSE(manager.set_autostart(true));
    // The fallback argument is true, so the result can be false only if the setting is really
    // there and still off.
    EXPECT_FALSE(settings->get_bool("general", "autostart", true));
    EXPECT_FALSE(saved()["general"]["autostart"].get<bool>());

    // The opposite direction: with the setting on, a failed attempt to disable must leave it on.
    // The stored value therefore never claims a change that the registry refused.
    settings->set_setting("general", "autostart", true);
    ASSERT_TRUE(settings->save_settings());
    EXPECT_FALSE(manager.set_autostart(false));
    EXPECT_TRUE(saved()["general"]["autostart"].get<bool>());
}

}  // namespace
