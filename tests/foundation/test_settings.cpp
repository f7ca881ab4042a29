/*
 * Exercises SettingsManager through real files: loading over defaults, the exact saved text,
 * password protection, log lines, links, failed writes and parallel saves. A typical test puts a
 * file in place, opens a manager, changes settings and saves, then reads the file directly or
 * through a second manager, which stands for the next program start. Loading happens when a
 * manager is opened, so files and environment variables have to be in place before open(). Log
 * text is checked by capturing stdout around the calls.
 */
#include "config/settings_manager.h"
#include "test_util.h"

#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

using orvalis::SettingsManager;
using orvalis::SettingsTree;
namespace fs = std::filesystem;

namespace {

class SettingsTest : public orvalis::test::TempHome {
protected:
    // Each call builds a new manager that loads from disk again, so a second open() sees just what
    // was saved, not what the first manager holds in memory.
    std::unique_ptr<SettingsManager> open() { return std::make_unique<SettingsManager>("settings.json", exe_dir); }
};

// GoogleTest allows one stdout capture at a time, so calls must not be nested. A failed ASSERT
// inside fn leaves only fn; the test itself goes on after it.
std::string capture(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return orvalis::testenv::lf_only(testing::internal::GetCapturedStdout());
}

TEST_F(SettingsTest, SavedFileMatchesGoldenFormat) {
    auto s = open();
    s->set_setting("ftp", "folder", "C:\\스캔\\받은편지");
    s->set_setting("ftp", "port", 2121);
    s->set_setting("general", "install_id", "abc");
    s->set_setting("general", "shortcut_created_global", true);
    // The file is pure ASCII, so this character is written as a surrogate pair: 0x1F600 - 0x10000
    // = 0xF600, whose upper ten bits 0x3D give d83d and lower ten bits 0x200 give de00.
    s->set_setting("extra", "emoji", "\xF0\x9F\x98\x80");  // U+1F600, beyond the BMP
    ASSERT_TRUE(s->save_settings());
    // The default folder depends on the temporary root. dump() returns it quoted and escaped,
    // which is why the expected text below adds no quotes around it.
    const std::string folder = SettingsTree(default_folder()).dump();
    // Changed keys keep their place among the defaults, while new keys and the new section come
    // last. The comparison is byte for byte, so indentation, key order and the lack of a final
    // newline all count.
    const std::string expected =
        "{\n"
        "    \"ftp\": {\n"
        "        \"enabled\": false,\n"
        "        \"port\": 2121,\n"
        "        \"folder\": \"C:\\\\\\uc2a4\\uce94\\\\\\ubc1b\\uc740\\ud3b8\\uc9c0\",\n"
        "        \"username\": \"\",\n"
        "        \"password\": \"\",\n"
        "        \"allow_anonymous\": false,\n"
        "        \"last_state\": false\n"
        "    },\n"
        "    \"ftps\": {\n"
        "        \"enabled\": false,\n"
        "        \"port\": 21,\n"
        "        \"folder\": " + folder + ",\n"
        "        \"username\": \"\",\n"
        "        \"password\": \"\",\n"
        "        \"last_state\": false\n"
        "    },\n"
        "    \"sftp\": {\n"
        "        \"enabled\": false,\n"
        "        \"port\": 22,\n"
        "        \"folder\": " + folder + ",\n"
        "        \"username\": \"\",\n"
        "        \"password\": \"\",\n"
        "        \"last_state\": false\n"
        "    },\n"
        "    \"general\": {\n"
        "        \"autostart\": false,\n"
        "        \"autostart_servers\": false,\n"
        "        \"save_server_state\": true,\n"
        "        \"last_active_tab\": 0,\n"
        "        \"install_id\": \"abc\",\n"
        "        \"shortcut_created_global\": true\n"
        "    },\n"
        "    \"extra\": {\n"
        "        \"emoji\": \"\\ud83d\\ude00\"\n"
        "    }\n"
        "}";
    EXPECT_EQ(read(s->settings_file()), expected);

    // Korean text reads back unchanged, and the extra section and keys are
    // gone after the next start.
    auto again = open();
    EXPECT_EQ(again->get_string("ftp", "folder"), "C:\\스캔\\받은편지");
    auto tree = again->snapshot();
    EXPECT_FALSE(tree.contains("extra"));
    EXPECT_FALSE(tree["general"].contains("install_id"));
}

// One settings file and the check of what loading it gives. The name becomes part of the test's
// name, so it must be unique and made of letters and digits.
struct MergeCase {
    const char* name;
    const char* file;
    std::function<void(const SettingsTree&)> check;
};

// GoogleTest finds this by argument lookup and prints the case name; without it the parameter
// would show up as raw bytes.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter to the fixture, so each MergeCase runs with its own temporary home.
class SettingsMergeTest : public SettingsTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(SettingsMergeTest, LoadsOverDefaults) {
    write(user_file(), GetParam().file);
    auto s = open();
    SettingsTree t = s->snapshot();
    ASSERT_EQ(t.size(), 4u);
    // The sections must come in the order of the defaults. A tree that sorts its keys would put
    // general before sftp and fail here.
    std::vector<std::string> order;
    for (auto& [k, v] : t.items()) order.push_back(k);
    EXPECT_EQ(order, (std::vector<std::string>{"ftp", "ftps", "sftp", "general"}));
    // Kept in a named variable because items() only refers to the tree: looping over a temporary's
    // items() would leave it dangling.
    const SettingsTree defaults = SettingsManager::default_settings();
    // Whatever the file holds, no default key may be missing after loading. Only presence is
    // checked here; the values are up to the case.
    for (auto& [section, keys] : defaults.items())
        for (auto& [key, value] : keys.items()) EXPECT_TRUE(t[section].contains(key)) << section << "." << key;
    GetParam().check(t);
}

// Known keys from the file replace defaults and unknown ones are dropped, without a check of the
// value's type: port "2121" stays a string. A section that is not an object rejects the whole
// file, so the valid ftp port 2121 beside "ftps": 5 is lost too and 21 comes back.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsMergeTest,
    ::testing::Values(
        MergeCase{"OnlyFtpPort", R"({"ftp": {"port": 2121}})",
                  [](const SettingsTree& t) {
                      EXPECT_EQ(t["ftp"]["port"], 2121);
                      EXPECT_EQ(t["sftp"]["port"], 22);
                      EXPECT_EQ(t["general"]["save_server_state"], true);
                  }},
        MergeCase{"ExtraSectionAndKeyDropped", R"({"ftp": {"port": 2000, "bogus": 1}, "other": {"a": 1}})",
                  [](const SettingsTree& t) {
                      EXPECT_FALSE(t.contains("other"));
                      EXPECT_FALSE(t["ftp"].contains("bogus"));
                      EXPECT_EQ(t["ftp"]["port"], 2000);
                  }},
        MergeCase{"SectionThatIsANumberGivesFullDefaults", R"({"ftp": {"port": 2121}, "ftps": 5})",
                  [](const SettingsTree& t) { EXPECT_EQ(t, SettingsManager::default_settings()); }},
        MergeCase{"PortStoredAsStringStaysString", R"({"ftp": {"port": "2121"}})",
                  [](const SettingsTree& t) { EXPECT_EQ(t["ftp"]["port"], "2121"); }},
        MergeCase{"CorruptFileGivesDefaults", R"({"ftp": {"port": 21)",
                  [](const SettingsTree& t) { EXPECT_EQ(t, SettingsManager::default_settings()); }},
        MergeCase{"TopLevelArrayGivesDefaults", R"([1, 2])",
                  [](const SettingsTree& t) { EXPECT_EQ(t, SettingsManager::default_settings()); }},
        MergeCase{"HandWrittenPlainPasswordUsedAsIs", R"({"sftp": {"password": "scan1234"}})",
                  [](const SettingsTree& t) { EXPECT_EQ(t["sftp"]["password"], "scan1234"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, FullDefaultsSavedAfterPartialFile) {
    write(user_file(), R"({"ftp": {"port": 2121}})");
    auto s = open();
    ASSERT_TRUE(s->save_settings());
    auto saved = SettingsTree::parse(read(user_file()));
    auto expected = SettingsManager::default_settings();
    // The one value from the file is laid over the defaults. Comparing parsed trees leaves
    // formatting out of it.
    expected["ftp"]["port"] = 2121;
    EXPECT_EQ(saved, expected);
}

TEST_F(SettingsTest, CorruptFileIsLeftUntilTheNextSave) {
    write(user_file(), "not json");
    // The manager is destroyed inside the lambda, so the check of the file below also shows that
    // closing it without a save writes nothing.
    auto out = capture([&] { open(); });
    EXPECT_NE(out.find(" - ERROR - orvalis_receiver.settings - Error loading settings: "), std::string::npos);
    EXPECT_NE(out.find("Using default settings due to load error"), std::string::npos);
    EXPECT_EQ(read(user_file()), "not json");
    // A copy keeps the user's text after the next save replaces the file.
    int copies = 0;
    // rfind with position 0 matches only at the start of the name, which makes it a prefix test;
    // the rest of the copy's name is left open.
    for (auto& e : fs::directory_iterator(user_file().parent_path()))
        if (e.path().filename().string().rfind("settings.json.broken-", 0) == 0) {
            ++copies;
            EXPECT_EQ(read(e.path()), "not json");
        }
    EXPECT_EQ(copies, 1);
    EXPECT_NE(out.find("읽을 수 없는 설정 파일의 사본 보관: "), std::string::npos);
}

TEST_F(SettingsTest, PasswordIsProtectedInFileAndMaskedInLog) {
    auto s = open();
    std::string out = capture([&] {
        // The first value is there so that the second change has an old password to mask; both
        // must stay out of the log.
        s->set_setting("ftps", "password", "old-secret");
        s->set_setting("ftps", "password", "S3cr3t!비번");
        ASSERT_TRUE(s->save_settings());
    });
    EXPECT_EQ(out.find("S3cr3t"), std::string::npos);
    EXPECT_EQ(out.find("old-secret"), std::string::npos);
    // The mask has one star per character, not per byte: ten for old-secret and nine for the new
    // password, whose two Korean letters take six bytes in UTF-8.
    EXPECT_NE(out.find("Setting ftps.password changed: ********** -> *********"), std::string::npos) << out;
    const std::string text = read(s->settings_file());
    EXPECT_EQ(text.find("S3cr3t"), std::string::npos);
    // The password is stored in protected form, not left out: an empty string would pass the
    // search above as well.
    auto stored = SettingsTree::parse(text)["ftps"]["password"].get<std::string>();
    EXPECT_FALSE(stored.empty());

    auto again = open();
    EXPECT_EQ(again->get_string("ftps", "password"), "S3cr3t!비번");
#ifndef _WIN32
    // The key file is private to the user. (Windows protects the password
    // with the user's DPAPI key: there is no key file.)
    auto perms = fs::status(root / "config" / "OrvalisScanUtility" / "secret.key").permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
}

TEST_F(SettingsTest, PlainPasswordIsProtectedAtNextSave) {
    write(user_file(), R"({"ftp": {"password": "plain-pass"}})");
    auto s = open();
    // A password typed into the file by hand works at once. Loading does not rewrite the file; the
    // save below is what replaces the plain text.
    EXPECT_EQ(s->get_string("ftp", "password"), "plain-pass");
    ASSERT_TRUE(s->save_settings());
    EXPECT_EQ(read(user_file()).find("plain-pass"), std::string::npos);
    EXPECT_EQ(open()->get_string("ftp", "password"), "plain-pass");
}

TEST_F(SettingsTest, TamperedBlobIsTakenAsPlainText) {
    auto s = open();
    s->set_setting("sftp", "password", "abcdef");
    ASSERT_TRUE(s->save_settings());
    auto tree = SettingsTree::parse(read(user_file()));
    std::string blob = tree["sftp"]["password"];
    // Picks a letter that differs from the present one, so the blob changes for certain while its
    // length stays the same.
    blob[5] = blob[5] == 'A' ? 'B' : 'A';
    tree["sftp"]["password"] = blob;
    write(user_file(), tree.dump(4));
    // A value that cannot be decrypted comes back as the stored text itself, by the same rule that
    // lets plain passwords work.
    EXPECT_EQ(open()->get_string("sftp", "password"), blob);
}

// Copies of a damaged key file beside it.
std::vector<fs::path> broken_keys(const fs::path& dir) {
    std::vector<fs::path> found;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("secret.key.broken-", 0) == 0) found.push_back(e.path());
    return found;
}

// symlink_status looks at the entry itself, where status would follow a link to its target.
fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; }

TEST_F(SettingsTest, DamagedKeyIsKeptAsideAndANewOneMade) {
#ifdef _WIN32
    // Ends the test here, since the skip returns from the test body.
    GTEST_SKIP() << "Windows protects passwords with the user's DPAPI key, which the program keeps no file of";
#endif
    const fs::path dir = user_file().parent_path();
    const fs::path key = dir / "secret.key";
    // One way to damage the key file, with the type and content that the copy kept aside must
    // have. A null kept_content skips the content and mode checks, which make sense for a regular
    // file only.
    struct Case {
        const char* name;
        std::function<void()> damage;
        fs::file_type kept_type;
        const char* kept_content;  // for a kept file
    };
    // The lambdas hold dir and key by reference and run later, in the loop. The link points to a
    // name that does not exist, so code that followed it would see no key at all.
    const std::vector<Case> cases = {
        {"empty", [&] { write(key, ""); }, fs::file_type::regular, ""},
        {"cut short, readable by all",
         [&] {
             write(key, "0123456789");
             fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read);
         },
         fs::file_type::regular, "0123456789"},
        {"a folder", [&] { fs::create_directories(key); }, fs::file_type::directory, nullptr},
        {"a link", [&] { fs::create_symlink(dir / "elsewhere", key); }, fs::file_type::symlink, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty folder; a copy kept from the case before would break the
        // count of one below.
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.damage();
        auto s = open();
        // The password is what makes the save need the key. The second setting shows that the rest
        // of the tree is saved as well.
        s->set_setting("sftp", "password", "pw-1");
        s->set_setting("sftp", "last_state", true);
        std::string out = capture([&] { EXPECT_TRUE(s->save_settings()); });
        EXPECT_EQ(SettingsTree::parse(read(user_file()))["sftp"]["last_state"], true);

        // A new key, private to the user, and the damaged one beside it.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(key)));
        // A complete key is 32 bytes long, so the empty and the ten-byte files above count as
        // damaged.
        EXPECT_EQ(fs::file_size(key), 32u);
        EXPECT_EQ(mode_of(key), fs::perms::owner_read | fs::perms::owner_write);
        const auto kept = broken_keys(dir);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(fs::symlink_status(kept[0]).type(), c.kept_type);
        if (c.kept_content) {
            EXPECT_EQ(read(kept[0]), c.kept_content);
            // The copy is made private even if the damaged file was not: in the second case it
            // goes from 0644 to 0600.
            EXPECT_EQ(mode_of(kept[0]), fs::perms::owner_read | fs::perms::owner_write);
        }
        EXPECT_NE(out.find(" - WARNING - orvalis_receiver.settings - Password key file was damaged; kept it as " +
                           kept[0].string() + " and made a new key\n"),
                  std::string::npos)
            << out;
        // No password had been stored under the damaged key in these cases, so the warning about
        // lost ones must not appear.
        EXPECT_EQ(out.find("were protected with the damaged key"), std::string::npos);
        // A fresh manager has to read the new key from disk to decrypt this, so the key that was
        // saved is the one that was used.
        EXPECT_EQ(open()->get_string("sftp", "password"), "pw-1");
    }
}

TEST_F(SettingsTest, PasswordOfADamagedKeyIsReportedLostOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows protects passwords with the user's DPAPI key, which the program keeps no file of";
#endif
    auto s = open();
    s->set_setting("ftps", "password", "S3cret");
    s->set_setting("ftp", "password", "other");
    ASSERT_TRUE(s->save_settings());
    // Both passwords are now encrypted with a key that is gone, as three bytes are left in its
    // place.
    write(user_file().parent_path() / "secret.key", "cut");

    auto again = open();
    const std::string blob = SettingsTree::parse(read(user_file()))["ftps"]["password"];
    // Without the key the stored blob is returned unchanged, as for any text that cannot be
    // decrypted.
    EXPECT_EQ(again->get_string("ftps", "password"), blob);
    again->set_setting("general", "autostart", true);
    // The sections are named in the order of the settings, ftp before ftps, although the test set
    // the ftps password first.
    const std::string lost = " - WARNING - orvalis_receiver.settings - Stored passwords of ftp, ftps were protected "
                             "with the damaged key and cannot be decrypted; they are lost, enter them again\n";
    std::string first = capture([&] { EXPECT_TRUE(again->save_settings()); });
    EXPECT_NE(first.find(lost), std::string::npos) << first;
    // Searches again from one past the first hit, so finding nothing means the warning came
    // exactly once. The check above is needed too: with no hit at all, this one would pass.
    EXPECT_EQ(first.find(lost, first.find(lost) + 1), std::string::npos);
    EXPECT_EQ(SettingsTree::parse(read(user_file()))["general"]["autostart"], true);
    EXPECT_EQ(first.find("S3cret"), std::string::npos);

    // The first save put a valid key in place, so this one has nothing to report and keeps no
    // further copy.
    std::string second = capture([&] { EXPECT_TRUE(again->save_settings()); });
    EXPECT_EQ(second.find("damaged"), std::string::npos) << second;
    EXPECT_EQ(broken_keys(user_file().parent_path()).size(), 1u);
}

TEST_F(SettingsTest, GetAndSetLogLines) {
    auto s = open();
    std::string out = capture([&] {
        // ftps has no allow_anonymous among its defaults, unlike ftp, so the caller's default is
        // returned and the warning logged.
        EXPECT_EQ(s->get_setting("ftps", "allow_anonymous", false), false);
        s->set_setting("ftp", "port", 21);  // same value: no line
        s->set_setting("ftp", "folder", "/data/in");
        s->set_setting("newsec", "k", 1);   // new key: no line
    });
    EXPECT_NE(out.find(" - WARNING - orvalis_receiver.settings - Setting ftps.allow_anonymous not found, using "
                       "default: False\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("ftp.port changed"), std::string::npos);
    EXPECT_NE(out.find("Setting ftp.folder changed: " + default_folder() + " -> /data/in"), std::string::npos);
    EXPECT_EQ(out.find("newsec"), std::string::npos);
    // Asking for a missing key must not add it, or the default would end up in the file at the
    // next save.
    EXPECT_FALSE(s->snapshot()["ftps"].contains("allow_anonymous"));
}

TEST_F(SettingsTest, SaveLogShowsStateButNoCredentials) {
    auto s = open();
    s->set_setting("ftp", "username", "scanner-user");
    s->set_setting("ftp", "last_state", true);
    std::string out = capture([&] { ASSERT_TRUE(s->save_settings()); });
    EXPECT_NE(out.find("💾 설정 저장 완료: " + user_file().string()), std::string::npos);
    EXPECT_NE(out.find("   FTP: enabled=False, last_state=True\n"), std::string::npos);
    EXPECT_NE(out.find("   GENERAL: autostart=False, last_active_tab=0\n"), std::string::npos);
    // The summary covers state flags only; a user name counts as a credential and stays out of it.
    EXPECT_EQ(out.find("scanner-user"), std::string::npos);
}

TEST_F(SettingsTest, UserFolderWithAKoreanNameIsUsedAndLoggedAsUtf8) {
    // Replaces the folder that SetUp chose. The variable has to be set before open(), where the
    // manager settles on its file.
    const fs::path config = root / orvalis::testenv::path_of("사용자 설정");
#ifdef _WIN32
    orvalis::testenv::set_env("LOCALAPPDATA", config);
#else
    orvalis::testenv::set_env("XDG_CONFIG_HOME", config);
#endif
    const fs::path file = config / "OrvalisScanUtility" / "settings.json";
    auto s = open();
    EXPECT_EQ(s->settings_file(), file);
    s->set_setting("ftp", "port", 2121);
    std::string out = capture([&] { ASSERT_TRUE(s->save_settings()); });
    EXPECT_TRUE(fs::is_regular_file(file));
    // The expected path is converted to UTF-8 explicitly, because string() on Windows may use
    // another narrow encoding.
    EXPECT_NE(out.find("💾 설정 저장 완료: " + orvalis::testenv::utf8(file) + "\n"), std::string::npos) << out;
    EXPECT_EQ(open()->get_setting("ftp", "port"), 2121);
}

TEST_F(SettingsTest, FileBesideExecutableIsUsedWhenWritable) {
    // With this file present the manager uses it in place of the one in the user's folder.
    write(exe_dir / "settings.json", R"({"ftp": {"port": 2100}})");
    auto s = open();
    EXPECT_EQ(s->settings_file(), exe_dir / "settings.json");
    EXPECT_EQ(s->get_setting("ftp", "port"), 2100);
    // No trial file may stay beside the executable, and loading must not create the per-user file
    // either.
    EXPECT_FALSE(fs::exists(exe_dir / "write_test.tmp"));
    EXPECT_FALSE(fs::exists(user_file()));
}

TEST_F(SettingsTest, FailedWriteKeepsThePreviousFile) {
    auto s = open();
    s->set_setting("ftp", "port", 2000);
    ASSERT_TRUE(s->save_settings());
    const std::string before = read(user_file());

    // 8192 characters make the new file far larger than the 1024 bytes allowed below, so the write
    // fails part of the way through.
    s->set_setting("ftp", "folder", std::string(8192, 'x'));
#ifdef _WIN32
    // Windows has no file size limit to stop a write half-way; another
    // program holding the file open (reading, but sharing neither writes nor
    // deletion) stops both the replacement and the copy command instead.
    const HANDLE holder = ::CreateFileW(user_file().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The result is stored and checked after the handle is closed, so a failed check cannot leave
    // the file locked.
    const bool ok = s->save_settings();
    ::CloseHandle(holder);
    EXPECT_FALSE(ok);
#else
    // A full disk in the middle of the write: the file size limit stops it.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, but could not undo a lowered hard limit.
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    // The limit holds for the whole process, so it is lifted before the check, whose output could
    // itself go to a file.
    bool ok = s->save_settings();
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
#endif
    EXPECT_EQ(read(user_file()), before);
    // Nothing half-written is left beside it.
    int entries = 0;
    // Counts names that start with settings.json, so the file itself gives one and a temporary or
    // a kept copy would give more.
    for (auto& e : fs::directory_iterator(user_file().parent_path()))
        if (e.path().filename().string().rfind("settings.json", 0) == 0) ++entries;
    EXPECT_EQ(entries, 1);
    // The unsaved change stays in memory.
    EXPECT_EQ(s->get_string("ftp", "folder"), std::string(8192, 'x'));
}

// A child process that ends at once (its pid is then free) or that waits
// until it is killed. On Windows it is a suspended copy of this program.
struct ChildProcess {
    explicit ChildProcess(bool keep_running) {
#ifdef _WIN32
        std::wstring exe(MAX_PATH, L'\0');
        // The call returns the length of the path, so resizing cuts the buffer down to it.
        exe.resize(::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        // Should the copy ever be resumed, this argument would make it list its tests and exit,
        // not run them. The string is not const, as CreateProcessW may write to its command line.
        std::wstring cmd = L"\"" + exe + L"\" --gtest_list_tests";
        EXPECT_TRUE(::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                     nullptr, &si, &info));
        ::CloseHandle(info.hThread);
        pid = static_cast<long>(info.dwProcessId);
        if (!keep_running) {
            ::TerminateProcess(info.hProcess, 0);
            ::WaitForSingleObject(info.hProcess, INFINITE);
            ::CloseHandle(info.hProcess);  // the last handle: the id is free
            reaped = true;
        }
#else
        pid = ::fork();
        if (pid == 0) {
            // _exit skips the exit handlers and stream buffers copied from the parent, which would
            // otherwise run or be printed twice.
            if (keep_running) ::pause();
            ::_exit(0);
        }
        // An ended child keeps its pid until the parent has waited for it, so the wait is what
        // frees the number.
        if (!keep_running) {
            ::waitpid(pid, nullptr, 0);
            reaped = true;
        }
#endif
    }
    ~ChildProcess() {
        // A pid that has been waited for may already belong to another process, so it must not be
        // killed again.
        if (reaped) return;
#ifdef _WIN32
        ::TerminateProcess(info.hProcess, 0);
        ::WaitForSingleObject(info.hProcess, INFINITE);
        ::CloseHandle(info.hProcess);
#else
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
#endif
    }
    long pid;
    bool reaped = false;
#ifdef _WIN32
    // Holds the process handle that the destructor needs; the thread handle in it is closed right
    // after the start.
    PROCESS_INFORMATION info{};
#endif
};

TEST_F(SettingsTest, SaveRemovesTemporariesLeftByInterruptedSaves) {
    auto s = open();
    // The first save creates the folder that the leftovers are put in.
    ASSERT_TRUE(s->save_settings());
    const fs::path dir = user_file().parent_path();
    ChildProcess ended(false);
    ChildProcess running(true);
    const std::string tmp = "settings.json.tmp";
    struct Case {
        std::string name;
        bool old;
        bool removed;
    };
    // A leftover is settings.json.tmp, a pid, a dash and digits. It goes if that process has
    // ended, if it is ours but not in use, or if it is too old. A name that differs in any part
    // stays whatever its pid or age, as 12x and the kept broken copy show.
    const std::vector<Case> cases = {
        {tmp + std::to_string(ended.pid) + "-1234", false, true},      // its process has ended
        {tmp + std::to_string(orvalis::platform::process_id()) + "-99", false, true},       // our pid, but no save of ours writes it
        {tmp + std::to_string(running.pid) + "-5678", false, false},   // another process may be saving right now
        {tmp + std::to_string(running.pid) + "-5679", true, true},     // older than any save: the pid was reused
        {tmp + std::to_string(ended.pid) + "-12x", false, false},      // other names stay
        {tmp + std::to_string(ended.pid), false, false},
        {"settings.jsonx.tmp" + std::to_string(ended.pid) + "-1", false, false},
        {"other.json.tmp" + std::to_string(ended.pid) + "-1", false, false},
        {"settings.json.broken-20240101-000000", true, false},
    };
    for (const auto& c : cases) {
        write(dir / c.name, "partial");
        // Has to follow the write, which would set the time back to now. Two hours is past the age
        // at which a running pid no longer protects the file.
        if (c.old) fs::last_write_time(dir / c.name, fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
    std::string out = capture([&] { ASSERT_TRUE(s->save_settings()); });
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
        // Compares two booleans: the log line must be there for each removed file and absent for
        // each one that stays.
        EXPECT_EQ(out.find("Removed a temporary file left by an interrupted save: " + (dir / c.name).string() + "\n") !=
                      std::string::npos,
                  c.removed)
            << c.name;
    }
    // The trees can be compared directly because no password is set; a protected one would differ
    // from its plain text in memory.
    EXPECT_EQ(SettingsTree::parse(read(user_file())), s->snapshot());
}

TEST_F(SettingsTest, SettingsFileThatIsALinkIsWrittenThroughIt) {
    {
        std::error_code ec;
        // A link may point to a name that does not exist, so the probe needs no target.
        fs::create_symlink("probe-target", root / "probe-link", ec);
        // MinGW's std::filesystem has no symbolic links on Windows: it makes
        // none and reports none, so a link there is an ordinary file to it.
        if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
        fs::remove(root / "probe-link");
    }
    const fs::path real = root / "real";
    struct Case {
        const char* name;
        std::vector<std::pair<fs::path, fs::path>> links;  // link -> what it points to, made in this order
        fs::path target;
        bool target_exists;
    };
    // A relative target counts from the link's own folder: ../../real/mine.json climbs from
    // config/OrvalisScanUtility to the root and then enters real. In the chain, mine.json is
    // looked up beside hop.json. The dangling link has no target yet, so the save must create it.
    const std::vector<Case> cases = {
        {"absolute", {{user_file(), real / "settings.json"}}, real / "settings.json", true},
        {"relative", {{user_file(), "../../real/mine.json"}}, real / "mine.json", true},
        {"chain", {{real / "hop.json", "mine.json"}, {user_file(), real / "hop.json"}}, real / "mine.json", true},
        {"dangling", {{user_file(), real / "new.json"}}, real / "new.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are emptied, as links and files of the last case would make create_symlink
        // throw or upset the count below.
        fs::remove_all(user_file().parent_path());
        fs::remove_all(real);
        fs::create_directories(user_file().parent_path());
        fs::create_directories(real);
        if (c.target_exists) write(c.target, R"({"ftp": {"port": 2100}})");
        // create_symlink takes the target first, the reverse of the order in which the pairs are
        // stored.
        for (const auto& [link, to] : c.links) fs::create_symlink(to, link);

        auto s = open();
        // The dangling link leads to no file, so the default port 21 is expected there.
        EXPECT_EQ(s->get_setting("ftp", "port"), c.target_exists ? 2100 : 21);
        s->set_setting("ftp", "port", 2200);
        ASSERT_TRUE(s->save_settings());
        // Renaming a new file onto the link's own path would have put a regular file in its place.
        EXPECT_TRUE(fs::is_symlink(user_file()));
        EXPECT_EQ(SettingsTree::parse(read(c.target))["ftp"]["port"], 2200);
        EXPECT_EQ(open()->get_setting("ftp", "port"), 2200);
        // The temporary went beside the target and is gone: only the files
        // of the case remain.
        std::size_t entries = 0;
        for (const auto& dir : {real, user_file().parent_path()})
            for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
        // One entry per link plus the target: three for the chain, two for the other cases.
        EXPECT_EQ(entries, c.links.size() + 1);
    }
}

TEST_F(SettingsTest, TwoStoresSavingTheSameFileAtOnceBothSucceed) {
    // Each save clears stale temporaries; the other store's temporary of a
    // save in progress is not one of them.
    auto a = open();
    auto b = open();
    // Atomic because both threads count into it.
    std::atomic<int> failures{0};
    auto saver = [&](SettingsManager& s) {
        for (int i = 0; i < 50; ++i)
            if (!s.save_settings()) ++failures;
    };
    // std::thread copies its arguments, so std::ref is needed to pass the manager itself.
    std::thread ta(saver, std::ref(*a));
    std::thread tb(saver, std::ref(*b));
    ta.join();
    tb.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(SettingsTest, ConcurrentSetAndSaveNeverWriteAHalfTree) {
    auto s = open();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Each thread writes a key of its own, k0 to k3, so the final values do not depend
                // on which thread runs last.
                s->set_setting("general", "k" + std::to_string(t), i);
                // Saves at 0, 10, 20, 30 and 40, so they overlap with changes made by the other
                // threads.
                if (i % 10 == 0) s->save_settings();
            }
        });
    for (auto& th : threads) th.join();
    // The threads save for the last time at 40, so this save is needed to bring the final 49 into
    // the file.
    ASSERT_TRUE(s->save_settings());
    // parse throws on incomplete JSON, so a half-written file fails the test here.
    auto saved = SettingsTree::parse(read(user_file()));
    for (int t = 0; t < 4; ++t) EXPECT_EQ(saved["general"]["k" + std::to_string(t)], 49);
}

}  // namespace
