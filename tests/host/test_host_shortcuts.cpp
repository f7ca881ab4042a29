// First-receipt desktop shortcut: the link file, its name, and the
// once-per-scope bookkeeping under the program data folder.

#include "config/settings_manager.h"
#include "host_integration_support.h"
#include "platform/desktop_link.h"
#include "platform/registry.h"
#include "host/shortcuts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef _WIN32
#include "../support/shell_link_win.h"
#else
#include <sys/stat.h>
#endif

#include <thread>

namespace fs = std::filesystem;
using namespace orvalis;
using namespace orvalis::hosttest;

namespace {

// Canonical text of a random (version 4, RFC 4122 variant) UUID.
bool is_uuid4(const std::string& s) {
    // The length test comes first because the last line reads s[14] and s[19] without a bounds
    // check. 32 digits and 4 dashes make the 36.
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Groups of 8-4-4-4-12 digits put the dashes at offsets 8, 13, 18 and 23. The comparison
        // below works both ways: a missing dash and a dash in a digit's place both fail.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (s[i] == '-')) return false;
        // Upper-case digits are refused, so an identifier written as "A1B2..." is not canonical
        // here.
        if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    }
    // Offset 14 opens the third group and holds the version. Offset 19 opens the fourth, where the
    // variant's two top bits are binary 10, which leaves 8, 9, a or b as the digit.
    return s[14] == '4' && std::string_view("89ab").find(s[19]) != std::string_view::npos;
}

// The identifier and the scope marks the program keeps in the user's hive.
std::string hive_value(const std::string& name) {
    auto key = platform::RegistryKey::open(platform::RegistryHive::current_user, R"(Software\OrvalisScanUtility)",
                                           platform::RegistryAccess::read);
    platform::RegistryValue v;
    // A missing key and a missing value give the same text, so callers can compare results as
    // plain strings without handling errors.
    if (!key || !key->query(name, v)) return "(none)";
    if (const auto* text = std::get_if<std::string>(&v)) return "sz:" + *text;
    // The prefix keeps the stored type in the comparison: the number 1 reads "dword:1", while the
    // text "1" would read "sz:1" and fail an expectation for a number.
    return "dword:" + std::to_string(std::get<std::uint32_t>(v));
}

// Each test gets its own HostEnv tree, with the settings under env.root/exe and the folder to link
// to at env.root/scan. The path helpers below only compute where the program should have written;
// they create nothing themselves.
class ShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        // Reading shell links goes through COM, which has to be initialised on the thread that
        // uses it. SUCCEEDED also accepts S_FALSE, the result for a thread already initialised,
        // and that result needs its CoUninitialize just the same.
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
#endif
        fs::create_directories(env.root / "exe");
        settings = std::make_unique<SettingsManager>("settings.json", env.root / "exe");
        folder = env.root / "scan";
        fs::create_directories(folder);
    }

#ifdef _WIN32
    void TearDown() override { ::CoUninitialize(); }
#endif

    // The extension is ".lnk" on Windows and ".desktop" elsewhere, so expectations built with it
    // hold on both.
    static std::string ext() { return platform::desktop_link_extension(); }
    fs::path link(const std::string& name) const { return env.desktop() / testenv::path_of(name + ext()); }
#ifdef _WIN32
    // The folder a shell link leads to.
    static fs::path target_of(const fs::path& link_file) { return fs::path(testenv::read_link(link_file).path); }
#endif
    fs::path program_data() const { return env.programdata / "OrvalisScanUtility"; }
    // Scope "ftp" maps to OrvalisScanUtility/Shortcuts/ftp.flag. The flags lie below
    // program_data(), beside InstallID.txt, so removing that folder takes the flags and the
    // identifier file together.
    fs::path flag(const std::string& scope) const { return program_data() / "Shortcuts" / (scope + ".flag"); }
    std::vector<std::string> desktop_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code given, a desktop that is missing or is no folder yields an end
        // iterator instead of an exception, and the result is an empty list. Directory order is
        // unspecified, hence the sort.
        for (const auto& e : fs::directory_iterator(env.desktop(), ec)) names.push_back(testenv::utf8(e.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }
    // Parses the file on disk rather than asking the manager, so it proves that a value was really
    // saved. Text that is not JSON throws and fails the test.
    nlohmann::json saved() const { return nlohmann::json::parse(read_file(settings->settings_file())); }

    // Declared before settings and therefore destroyed after it: the manager works on files inside
    // this environment's tree.
    HostEnv env;
    std::unique_ptr<SettingsManager> settings;
    fs::path folder;
};

TEST(ShortcutNaming, SanitizeTable) {
    // Dots and blanks are trimmed from the end in any mixture, so "docs. . ." ends as "docs", but
    // a leading dot stays, as in ".hidden". When trimming leaves nothing, as with " . ", the
    // default name is used. Reserved characters become one underscore each.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Scan Folder"},
        {"scan", "scan"},
        {R"(a<b>c:d"e/f\g|h?i*j)", "a_b_c_d_e_f_g_h_i_j"},
        {"  docs \t", "docs"},
        {"docs...", "docs"},
        {"docs. . .", "docs"},
        {"...", "Scan Folder"},
        {" . ", "Scan Folder"},
        {"   ", "Scan Folder"},
        {".hidden.", ".hidden"},
        {"it's", "it's"},  // quotes need no doubling: nothing is passed to a shell
        {"스캔 폴더", "스캔 폴더"},
        {"a.b", "a.b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(_sanitize(in), out) << "[" << in << "]";
}

TEST_F(ShortcutTest, LinkFileContent) {
    LogCapture log("shortcuts");
    ASSERT_TRUE(create_desktop_shortcut(folder.string()));
#ifdef _WIN32
    const auto facts = testenv::read_link(link("scan"));
    EXPECT_EQ(fs::path(facts.path), folder);
    EXPECT_EQ(fs::path(facts.working_dir), folder);
    EXPECT_TRUE(log.has(spdlog::level::info, "[SHORTCUT] created: scan.lnk -> " + folder.string())) << log.dump();
#else
    EXPECT_EQ(read_file(link("scan")), "[Desktop Entry]\n"
                                       "Version=1.0\n"
                                       "Type=Link\n"
                                       "Name=scan\n"
                                       "URL=file://" + folder.string() + "\n"
                                       "Icon=folder\n");
    struct stat st {};
    ASSERT_EQ(::stat(link("scan").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. Ordinary file creation sets no
    // execute bits, so 0755 shows that the mode was set on purpose after or during the write.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(log.has(spdlog::level::info, "[SHORTCUT] created: scan.desktop -> " + folder.string())) << log.dump();
    if (have_program("desktop-file-validate")) {
        const auto v = run_program({"desktop-file-validate", link("scan").string()});
        EXPECT_EQ(v.exit_code, 0) << v.output;
        // The validator's output is searched besides its exit code: hints and warnings pass, a
        // reported error does not.
        EXPECT_EQ(v.output.find("error"), std::string::npos) << v.output;
    }
#endif
}

TEST_F(ShortcutTest, LinkNameAndUrlFromTheFolder) {
    struct Case {
        std::string target;   // below env.root unless absolute
        std::string name;     // the link's file name without extension
        std::string url_tail; // the URL after file://<root>
    };
    // Name and address come from the same target but follow different rules. "docs.. " gives the
    // trimmed name "docs", while the address keeps every character as /docs..%20. In "a%b#c?d"
    // only the question mark is illegal in a name, yet the address escapes all three signs. "스캔"
    // is two syllables of three UTF-8 bytes, hence six escapes.
    const std::vector<Case> cases = {
        {"scan/", "scan", "/scan"},
        {"docs.. ", "docs", "/docs..%20"},
        {"it's here", "it's here", "/it's%20here"},
        {"a%b#c?d", "a%b#c_d", "/a%25b%23c%3Fd"},
        {"스캔", "스캔", "/%EC%8A%A4%EC%BA%94"},
        {"x/../y", "y", "/y"},
#ifndef _WIN32
        {"back\\slash", "back_slash", "/back%5Cslash"},  // a separator on Windows
#endif
    };
    for (const auto& c : cases) {
        // Starting without a desktop folder leaves exactly one link to find in each round, and it
        // makes the call bring the folder back by itself.
        fs::remove_all(env.desktop());
        // The targets other than "scan/" are never created on disk: a link can be made to a folder
        // that does not exist, and "x/../y" has to be resolved from its text alone.
        const std::string target = testenv::utf8(env.root / testenv::path_of(c.target));
        ASSERT_TRUE(create_desktop_shortcut(target)) << c.target;
        ASSERT_EQ(desktop_files(), std::vector<std::string>{c.name + ext()}) << c.target;
#ifdef _WIN32
        // Windows links hold the path itself; the shell resolves it.
        fs::path folder_of_case = (env.root / testenv::path_of(c.target)).lexically_normal();
        // Normalising keeps a trailing separator, so ".../scan/" has an empty file name. Its
        // parent path is the same folder without the separator, which is the form the link holds.
        if (!folder_of_case.has_filename()) folder_of_case = folder_of_case.parent_path();  // "scan/"
        EXPECT_EQ(target_of(link(c.name)), folder_of_case) << c.target;
#else
        const std::string text = read_file(link(c.name));
        // The line ends on both sides tie the match to one complete line, so an address with
        // anything left over after the expected tail is not accepted.
        EXPECT_NE(text.find("\nURL=file://" + env.root.string() + c.url_tail + "\n"), std::string::npos)
            << c.target << "\n" << text;
#endif
    }
    // The root of the file system has no last component.
    fs::remove_all(env.desktop());
#ifdef _WIN32
    const std::string drive_root = testenv::utf8(env.root.root_path());
#else
    const std::string drive_root = "/";
#endif
    // With no last component to name the link after, the name is empty and falls back to the
    // default, as in SanitizeTable.
    ASSERT_TRUE(create_desktop_shortcut(drive_root));
    EXPECT_EQ(desktop_files(), std::vector<std::string>{"Scan Folder" + ext()});
#ifdef _WIN32
    EXPECT_EQ(target_of(link("Scan Folder")), env.root.root_path());
#else
    EXPECT_NE(read_file(link("Scan Folder")).find("\nURL=file:///\n"), std::string::npos);
#endif
}

TEST_F(ShortcutTest, RelativeTargetsBecomeAbsolute) {
    const fs::path before = fs::current_path();
    fs::current_path(env.root);
    // The result is kept and asserted only after the working folder is restored. That folder
    // belongs to the whole process, and a failing ASSERT here would return early and leave later
    // tests running in this test's tree.
    const bool ok = create_desktop_shortcut("scan");
    fs::current_path(before);
    ASSERT_TRUE(ok);
#ifdef _WIN32
    EXPECT_EQ(target_of(link("scan")), folder);
#else
    EXPECT_NE(read_file(link("scan")).find("\nURL=file://" + folder.string() + "\n"), std::string::npos);
#endif
}

TEST_F(ShortcutTest, ExplicitNamesAndFailures) {
    ASSERT_TRUE(create_desktop_shortcut(folder.string(), "Received"));
    EXPECT_EQ(desktop_files(), std::vector<std::string>{"Received" + ext()});
    // An existing link of that name is overwritten.
    ASSERT_TRUE(create_desktop_shortcut((env.root / "other").string(), "Received"));
#ifdef _WIN32
    EXPECT_EQ(target_of(link("Received")), env.root / "other");
#else
    EXPECT_NE(read_file(link("Received")).find("/other\n"), std::string::npos);
#endif

    LogCapture log("shortcuts");
    EXPECT_FALSE(create_desktop_shortcut(""));
    // A given name cannot leave the desktop folder.
    EXPECT_FALSE(create_desktop_shortcut(folder.string(), "../escaped"));
    EXPECT_FALSE(fs::exists(env.home / ("escaped" + ext())));
    // A desktop that cannot be written is reported, not passed over.
    fs::remove_all(env.desktop());
    // A regular file in the folder's place stops the write for every user, root included, whereas
    // permission bits would not hold root back.
    write_file(env.desktop(), "not a folder");
    EXPECT_FALSE(create_desktop_shortcut(folder.string()));
    EXPECT_TRUE(log.has_containing("[SHORTCUT] create failed: ")) << log.dump();
}

TEST_F(ShortcutTest, FirstCallServesTheScope) {
    // The file is removed first so that what saved() reads below can only have been written by
    // this call.
    fs::remove(settings->settings_file());
    LogCapture log("shortcuts");
    EXPECT_TRUE(ensure_shortcut_once(*settings, folder.string(), "ftp"));

    EXPECT_EQ(desktop_files(), std::vector<std::string>{"scan" + ext()});
    EXPECT_EQ(read_file(flag("ftp")), "1");
    const std::string id = read_file(program_data() / "InstallID.txt");
    EXPECT_TRUE(is_uuid4(id)) << id;
    const auto json = saved();
    EXPECT_EQ(json["general"]["install_id"], id);
    EXPECT_EQ(json["general"]["shortcut_created_ftp"], true);
    EXPECT_EQ(hive_value("InstallID"), "sz:" + id);
    EXPECT_EQ(hive_value("shortcut_created_ftp"), "dword:1");
#ifndef _WIN32
    const std::string hive = read_file(env.hkcu_file());
    // One contiguous match covers the section head, the identifier and the scope mark, so it also
    // fixes their order and leaves no room for another value between them.
    EXPECT_NE(hive.find("[Software\\OrvalisScanUtility]\nInstallID=sz:" + id + "\nshortcut_created_ftp=dword:1\n"),
              std::string::npos)
        << hive;
#endif
    EXPECT_TRUE(log.has(spdlog::level::info, "[SHORTCUT] first-time done (scope=ftp, created=True)")) << log.dump();

    // Another scope keeps the identifier and adds its own marks.
    ASSERT_TRUE(ensure_shortcut_once(*settings, folder.string()));  // default scope "global"
    // From here on the same identifier is expected with a second set of marks: flag file, hive
    // value and settings entry are kept per scope, the identifier once for all scopes.
    EXPECT_EQ(read_file(flag("global")), "1");
    EXPECT_EQ(read_file(program_data() / "InstallID.txt"), id);
    EXPECT_EQ(hive_value("shortcut_created_global"), "dword:1");
    EXPECT_EQ(saved()["general"]["shortcut_created_global"], true);
}

TEST_F(ShortcutTest, SentinelIsHonoured) {
    ASSERT_TRUE(ensure_shortcut_once(*settings, folder.string(), "ftp"));
    // The user deletes the link; the settings file goes too, so any save
    // would show.
    fs::remove(link("scan"));
    fs::remove(settings->settings_file());
    const std::string hive_before = hive_value("InstallID") + hive_value("shortcut_created_ftp");

    LogCapture log("shortcuts");
    // False is expected each time because the flag file from the first call exists. The checks
    // below show that a skipped call leaves desktop, settings file and hive alone.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(ensure_shortcut_once(*settings, folder.string(), "ftp"));
    EXPECT_TRUE(desktop_files().empty());
    EXPECT_FALSE(fs::exists(settings->settings_file()));
    EXPECT_EQ(hive_value("InstallID") + hive_value("shortcut_created_ftp"), hive_before);
    EXPECT_TRUE(log.has(spdlog::level::info, "[SHORTCUT] sentinel exists (scope=ftp) -> skip")) << log.dump();
    // Three calls, three records: a skip writes its one line and nothing else.
    EXPECT_EQ(log.records().size(), 3u) << log.dump();
}

TEST_F(ShortcutTest, ServerStartThenFirstFileThenNothing) {
    EXPECT_TRUE(ensure_shortcut_once(*settings, folder.string(), "ftp"));  // first FTP start
    // Without the link, the one found after the next call must have come from that call, which
    // shows that "ftp" being served does not hold back "global".
    fs::remove(link("scan"));
    EXPECT_TRUE(ensure_shortcut_once(*settings, folder.string(), "global"));  // first received file
    EXPECT_EQ(desktop_files(), std::vector<std::string>{"scan" + ext()});
    fs::remove(link("scan"));
    EXPECT_FALSE(ensure_shortcut_once(*settings, folder.string(), "ftp"));
    EXPECT_FALSE(ensure_shortcut_once(*settings, folder.string(), "global"));
    EXPECT_TRUE(desktop_files().empty());
}

TEST_F(ShortcutTest, DeletingProgramDataRearmsEveryScope) {
    ASSERT_TRUE(ensure_shortcut_once(*settings, folder.string(), "ftp"));
    ASSERT_TRUE(ensure_shortcut_once(*settings, folder.string(), "global"));
    const std::string id = read_file(program_data() / "InstallID.txt");
    fs::remove(link("scan"));
    // Only the flags and InstallID.txt go. The settings and the hive still say both scopes were
    // served, and the calls below create links all the same, so the flag file alone decides.
    fs::remove_all(program_data());

    EXPECT_TRUE(ensure_shortcut_once(*settings, folder.string(), "ftp"));
    fs::remove(link("scan"));
    EXPECT_TRUE(ensure_shortcut_once(*settings, folder.string(), "global"));
    EXPECT_EQ(desktop_files(), std::vector<std::string>{"scan" + ext()});
    fs::remove(link("scan"));
    EXPECT_FALSE(ensure_shortcut_once(*settings, folder.string(), "ftp"));
    EXPECT_FALSE(ensure_shortcut_once(*settings, folder.string(), "global"));
    EXPECT_TRUE(desktop_files().empty());
    // The identifier comes from the settings store and stays the same.
    EXPECT_EQ(read_file(program_data() / "InstallID.txt"), id);
}

TEST_F(ShortcutTest, FailedAttemptStillMarksTheScopeServed) {
    write_file(env.desktop(), "not a folder");
    LogCapture log("shortcuts");
    // False has two meanings for a caller: already served, or tried and failed. The log line tells
    // them apart, with created=False for the failure.
    EXPECT_FALSE(ensure_shortcut_once(*settings, folder.string(), "sftp"));
    EXPECT_TRUE(fs::exists(flag("sftp")));
    EXPECT_EQ(saved()["general"]["shortcut_created_sftp"], true);
    EXPECT_TRUE(log.has(spdlog::level::info, "[SHORTCUT] first-time done (scope=sftp, created=False)")) << log.dump();
    EXPECT_TRUE(log.has_containing("[SHORTCUT] create failed: ")) << log.dump();
}

TEST_F(ShortcutTest, UnwritableProgramDataRepeatsTheWholeSequence) {
    // PROGRAMDATA names a regular file: the flag cannot be written.
    write_file(env.root / "blocker", "x");
    testenv::set_env("PROGRAMDATA", env.root / "blocker");
    EXPECT_TRUE(ensure_shortcut_once(*settings, folder.string(), "ftps"));
    fs::remove(link("scan"));
    // The first call could still mark the scope in the settings, but those marks do not count as
    // served. Without a flag file the second call does everything again and returns true.
    EXPECT_TRUE(ensure_shortcut_once(*settings, folder.string(), "ftps"));
    EXPECT_EQ(desktop_files(), std::vector<std::string>{"scan" + ext()});
}

TEST_F(ShortcutTest, InstallIdFromTheSettingsIsKept) {
    settings->set_setting("general", "install_id", "given-id");
    ASSERT_TRUE(ensure_shortcut_once(*settings, folder.string(), "ftp"));
    // An identifier already in the settings is copied as it stands, with no check of its form:
    // "given-id" is no UUID and is still kept.
    EXPECT_EQ(read_file(program_data() / "InstallID.txt"), "given-id");
    EXPECT_EQ(saved()["general"]["install_id"], "given-id");
}

TEST_F(ShortcutTest, ConcurrentCallsForOneScope) {
    std::vector<std::thread> threads;
    // The return values are not collected; what counts is the state after all four have finished:
    // one link, one complete flag and a target line that is intact.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { ensure_shortcut_once(*settings, folder.string(), "global"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(desktop_files(), std::vector<std::string>{"scan" + ext()});
    EXPECT_EQ(read_file(flag("global")), "1");
#ifdef _WIN32
    EXPECT_EQ(target_of(link("scan")), folder);
#else
    EXPECT_EQ(read_file(link("scan")).find("URL=file://" + folder.string() + "\n") != std::string::npos, true);
#endif
}

}  // namespace
