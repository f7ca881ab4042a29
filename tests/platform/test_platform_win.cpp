// The Windows implementations of the platform layer against the real
// system facilities (under wine in the cross build): DPAPI, the registry's
// Run key, shell links read back through IShellLinkW, the TCP table, the
// well-known folders, child processes and whole-file writes.

#include "platform/data_protection.h"
#include "platform/desktop_link.h"
#include "platform/files.h"
#include "platform/firewall.h"
#include "platform/net_table.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/socket_errors.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <objbase.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include "../support/shell_link_win.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace orvalis::platform;
using orvalis::testenv::LinkFacts;
using orvalis::testenv::read_link;

namespace {

// Goes through char8_t, so the bytes are read as UTF-8 and not in the active Windows code page,
// which may lack Korean letters.
fs::path u8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

// The reverse of u8(): copies the UTF-8 bytes into a plain string, which the string-based platform
// functions and the comparisons take.
std::string utf8_of(const fs::path& p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

// A folder of its own under the system's temporary folder, removed after.
class TempFolder {
public:
    // The process id keeps test programs running at the same time apart. Since ids are reused,
    // leftovers of an earlier run are removed first, so each test starts with an empty folder.
    explicit TempFolder(const std::string& name) {
        path_ = temp_dir() / u8("orvalis_platform_" + std::to_string(process_id()) + "_" + name);
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload does not report a failed removal by throwing, which in a
        // destructor would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    // Saves the old value before setting the new one. The name is kept as a bare pointer, so it
    // must outlive this object; the tests pass literals.
    ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
        wchar_t buffer[32768];
        // The count leaves out the terminating null on success, so it is the exact length to copy.
        // 0 stands for a variable that is unset or empty, and the destructor then removes it.
        const DWORD n = ::GetEnvironmentVariableW(name, buffer, 32768);
        had_ = n > 0;
        if (had_) old_.assign(buffer, n);
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnv() { ::SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

private:
    const wchar_t* name_;
    bool had_ = false;
    std::wstring old_;
};

}  // namespace

TEST(DataProtection, RoundTripAndRefusals) {
    // The samples cover plain ASCII, multi-byte text, a null byte in the middle (the explicit
    // length 3 keeps it from ending the string) and an empty secret, which must still give a blob.
    const std::string secrets[] = {"s3cret-pw", "비밀번호 with blanks", std::string("a\0b", 3), ""};
    for (const auto& plain : secrets) {
        const auto blob = protect_data(plain);
        ASSERT_TRUE(blob.has_value());
        EXPECT_NE(*blob, plain);
        const auto back = unprotect_data(*blob);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, plain);
    }
    // A changed byte of the encrypted data or of the signature at the end is
    // noticed (wine leaves some fields of the blob's header unchecked, which
    // Windows does check, so the header is not changed here).
    auto blob = *protect_data("s3cret-pw");
    // Keeps the subtraction below from wrapping around: size() is unsigned, so a blob shorter than
    // 40 bytes would give a huge index.
    ASSERT_GT(blob.size(), 64u);
    for (std::size_t at : {blob.size() - 40, blob.size() - 1}) {
        std::string tampered = blob;
        // XOR with a nonzero value changes the byte whatever it held, so the tampered copy is sure
        // to differ.
        tampered[at] = static_cast<char>(tampered[at] ^ 0x5a);
        EXPECT_FALSE(unprotect_data(tampered).has_value()) << "byte " << at << " of " << blob.size();
    }
    EXPECT_FALSE(unprotect_data("not a blob at all").has_value());
    EXPECT_FALSE(unprotect_data("").has_value());
    // Refusing bad blobs must not be mistaken for a damaged protection key, so this is asked after
    // all the refusals above.
    EXPECT_FALSE(protection_key_damaged());
}

TEST(Registry, RunValueWithAKoreanPathWithBlanksIsWrittenReadAndRemoved) {
    // The process id gives the value a name of its own, so the entries of installed programs under
    // the real Run key are left alone.
    const std::string name = "OrvalisScanUtility_test_" + std::to_string(process_id());
    const std::string data = R"("C:\Program Files\오르발리스 스캔\OrvalisScanUtility.exe" --startup)";
    RegistryStatus st;
    auto run = RegistryKey::open(RegistryHive::current_user, kRunKeyPath, RegistryAccess::write, &st);
    ASSERT_TRUE(run.has_value()) << st.message;
    ASSERT_TRUE(run->set_string(name, data).ok());

    std::string back;
    ASSERT_TRUE(run->query_string(name, back).ok());
    EXPECT_EQ(back, data);
    // The value is the system's own, as another program reads it.
    wchar_t raw[1024];
    // RegGetValueW takes the buffer size in bytes, not in characters, and writes the size used
    // back into it.
    DWORD size = sizeof raw;
    // Widening the name char by char is right only because it is plain ASCII. RRF_RT_REG_SZ makes
    // the call fail if the value was stored as another type.
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                             std::wstring(name.begin(), name.end()).c_str(), RRF_RT_REG_SZ, nullptr, raw, &size),
              ERROR_SUCCESS);
    // The Korean letters are written as UTF-16 escapes, so this comparison does not depend on the
    // UTF-8 conversion that set_string and query_string share; an error made the same way in both
    // would pass the round trip above.
    EXPECT_EQ(std::wstring(raw),
              L"\"C:\\Program Files\\\uC624\uB974\uBC1C\uB9AC\uC2A4 \uC2A4\uCE94\\OrvalisScanUtility.exe\" --startup");

    ASSERT_TRUE(run->remove(name).ok());
    // Removing a value that is already gone is reported as not_found, not as success, so callers
    // can tell the two apart.
    EXPECT_EQ(run->query_string(name, back).code, RegistryStatus::Code::not_found);
    EXPECT_EQ(run->remove(name).code, RegistryStatus::Code::not_found);
}

TEST(Registry, ValuesOfAKeyOfOurOwn) {
    const std::string path = R"(Software\OrvalisScanUtility_test_)" + std::to_string(process_id());
    // Opening must not create the key: this has to fail before create() runs below.
    EXPECT_FALSE(RegistryKey::open(RegistryHive::current_user, path, RegistryAccess::read).has_value());
    auto key = RegistryKey::create(RegistryHive::current_user, path);
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(key->set_dword("shortcut_created_global", 1).ok());
    ASSERT_TRUE(key->set_string("InstallID", "0f8c-설치").ok());
    RegistryValue v;
    ASSERT_TRUE(key->query("shortcut_created_global", v).ok());
    EXPECT_EQ(std::get<std::uint32_t>(v), 1u);
    std::string text;
    ASSERT_TRUE(key->query_string("InstallID", text).ok());
    EXPECT_EQ(text, "0f8c-설치");
    // The value exists but is a DWORD. Asking for it as a string gives invalid_argument, distinct
    // from the not_found of a missing name.
    EXPECT_EQ(key->query_string("shortcut_created_global", text).code, RegistryStatus::Code::invalid_argument);
    EXPECT_EQ(key->query("missing", v).code, RegistryStatus::Code::not_found);

    auto read_only = RegistryKey::open(RegistryHive::current_user, path, RegistryAccess::read);
    ASSERT_TRUE(read_only.has_value());
    // The key handle was opened for reading only, so the write is refused although the user owns
    // the key.
    EXPECT_EQ(read_only->set_dword("x", 2).code, RegistryStatus::Code::access_denied);
    // The literal holds two backslashes in a row, that is, an empty key name between "a" and "b".
    EXPECT_EQ(RegistryKey::create(RegistryHive::current_user, "a\\\\b").has_value(), false);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, std::wstring(path.begin(), path.end()).c_str());
}


TEST(DesktopLink, ShellLinkWithAQuoteInTheFolderNameReadsBack) {
    // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialized on this thread in
    // the same mode. Either way the call needs its matching CoUninitialize below.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    TempFolder tmp("lnk");
    // A quote that would end a single-quoted PowerShell string, and Korean.
    const fs::path target = tmp.path() / u8("O'Neil 스캔';calc;'");
    fs::create_directories(target);
    const std::string name = "O'Neil 스캔 " + std::to_string(process_id());
    EXPECT_STREQ(desktop_link_extension(), ".lnk");

    for (int round = 0; round < 2; ++round) {  // the second overwrites the first
        const auto result = create_desktop_link(name, target);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.file, desktop_dir() / u8(name + ".lnk"));
        ASSERT_TRUE(fs::is_regular_file(result.file));
        // Reads the saved file back with separate test code, so the link is judged by what it
        // holds and not by what create_desktop_link reports.
        const LinkFacts facts = read_link(result.file);
        EXPECT_EQ(fs::path(facts.path), target);
        EXPECT_EQ(fs::path(facts.working_dir), target);
        EXPECT_EQ(facts.icon_index, 3);
        EXPECT_NE(facts.icon.find(L"shell32.dll"), std::wstring::npos);
    }
    // The link lies on the desktop and not in tmp, so the TempFolder does not remove it.
    fs::remove(desktop_dir() / u8(name + ".lnk"));
    ::CoUninitialize();

    // An empty name, the two dot names, and names with a path separator or another character
    // Windows forbids in file names; none may yield a link.
    for (const char* bad : {"", ".", "..", "a\\b", "a/b", "a:b", "a\"b", "a*b"}) {
        EXPECT_FALSE(create_desktop_link(bad, target).ok) << bad;
    }
    // Backslashes turn into slashes and each UTF-8 byte outside ASCII is percent-encoded: 한 is ED
    // 95 9C, the blank is 20 and 글 is EA B8 80.
    EXPECT_EQ(file_url(u8("C:\\scan\\한 글")), "file:///C:/scan/%ED%95%9C%20%EA%B8%80");
}

// A new thread has not called CoInitializeEx, so create_desktop_link has to manage without its
// caller's help. The join comes before result is read, which makes the capture by reference sound.
TEST(DesktopLink, WorksOnAThreadWithoutComOfItsOwn) {
    TempFolder tmp("lnk_thread");
    const std::string name = "thread link " + std::to_string(process_id());
    DesktopLinkResult result;
    std::thread([&] { result = create_desktop_link(name, tmp.path()); }).join();
    EXPECT_TRUE(result.ok) << result.error;
    std::error_code ec;
    fs::remove(result.file, ec);
}

namespace {

// A listening socket on the loopback address of `family`; its port.
struct Listener {
    // Both members start at their "nothing there" values: a port still 0 after construction tells
    // the test that bind or listen failed.
    SOCKET s = INVALID_SOCKET;
    unsigned port = 0;
    explicit Listener(int family) {
        s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
        // Zeroed, so the port asked for is 0 and the system picks a free one; getsockname then
        // tells which.
        sockaddr_storage addr{};
        int len = 0;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        }
        if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(s, 4) != 0) return;
        // placeholder
        len = sizeof addr;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    }
    ~Listener() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
};

bool has_line(const std::string& table, const std::string& local, const std::string& state) {
    std::size_t pos = 0;
    while (pos < table.size()) {
        std::size_t end = table.find('\n', pos);
        // A last line without a newline still counts; pos then moves past the end and stops the
        // loop.
        if (end == std::string::npos) end = table.size();
        const std::string line = table.substr(pos, end - pos);
        if (line.find(" " + local + " ") != std::string::npos && line.find(state) != std::string::npos) return true;
        pos = end + 1;
    }
    return false;
}

// Sockets work only between WSAStartup and WSACleanup. TearDown runs after the test body has
// ended, so Listener objects local to a test are closed before the cleanup.
class Winsock : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { ::WSACleanup(); }
};

}  // namespace

TEST_F(Winsock, ConnectionTableShowsListeningPortsOfBothFamilies) {
    Listener v4(AF_INET);
    ASSERT_NE(v4.port, 0u);
    // IPv6 may be missing on the machine, so a port of 0 is accepted here and skips the check
    // below, while the IPv4 listener is required.
    Listener v6(AF_INET6);
    const auto table = read_connection_table();
    ASSERT_TRUE(table.ok) << table.error;
    EXPECT_TRUE(has_line(table.text, "127.0.0.1:" + std::to_string(v4.port), "LISTENING")) << table.text;
    if (v6.port != 0) {
        EXPECT_TRUE(has_line(table.text, "[::1]:" + std::to_string(v6.port), "LISTENING")) << table.text;
    }
    // The heading is compared to the exact blank, since the table is text laid out in columns.
    EXPECT_NE(table.text.find("  Proto  Local Address          Foreign Address        State\n"), std::string::npos);
}

TEST_F(Winsock, ASecondBindOnAHeldPortCountsAsInUse) {
    SOCKET first = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const BOOL on = TRUE;
    ::setsockopt(first, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(first, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(first, 1), 0);
    // getsockname overwrites addr with the port the system chose, so the second bind asks for
    // exactly the port that is held.
    int len = sizeof addr;
    ::getsockname(first, reinterpret_cast<sockaddr*>(&addr), &len);
    SOCKET second = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(::bind(second, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Read straight after the failed bind, because a later Winsock call such as closesocket may
    // replace the thread's last error.
    const std::error_code error(::WSAGetLastError(), std::system_category());
    EXPECT_TRUE(is_address_in_use(error)) << error.value();
    // The two predicates must keep the cases apart: a held port is not a lack of rights.
    EXPECT_FALSE(is_permission_denied(error));
    ::closesocket(second);
    ::closesocket(first);
}

TEST(Paths, FoldersFollowTheEnvironmentAtEachCall) {
    TempFolder tmp("paths");
    const fs::path korean = tmp.path() / u8("사용자 데이터");
    {
        // Each variable is set only after the program has started, so a folder remembered from an
        // earlier call would fail the checks below. The inner block restores the variables before
        // the next case.
        ScopedEnv appdata(L"APPDATA", korean.wstring());
        ScopedEnv program_data(L"PROGRAMDATA", (tmp.path() / L"pd").wstring());
        ScopedEnv local(L"LOCALAPPDATA", (tmp.path() / L"local").wstring());
        ScopedEnv user(L"USERNAME", L"\uD64D\uAE38\uB3D9");
        EXPECT_EQ(roaming_appdata_dir(), korean);
        EXPECT_EQ(utf8_of(roaming_appdata_dir()), utf8_of(tmp.path()) + "\\사용자 데이터");
        EXPECT_EQ(program_data_dir(), tmp.path() / L"pd");
        EXPECT_EQ(user_settings_dir(), tmp.path() / L"local" / L"OrvalisScanUtility");
        EXPECT_EQ(user_name(), "홍길동");
    }
    {
        // This object is here to save the real value and restore it at the end of the block; the
        // next line then removes the variable altogether, to reach the fallback folder.
        ScopedEnv program_data(L"PROGRAMDATA", L"");
        ::SetEnvironmentVariableW(L"PROGRAMDATA", nullptr);
        EXPECT_EQ(program_data_dir(), fs::path(L"C:\\ProgramData"));
    }
    EXPECT_EQ(default_receive_folder(), "C:\\scan");
    // Ties the test to the name of its own executable; renaming the build target means changing
    // this line too.
    EXPECT_EQ(executable_path().filename(), fs::path(L"test_platform_win.exe"));
    EXPECT_EQ(resource_dir(), executable_dir());
    EXPECT_FALSE(desktop_dir().empty());
    EXPECT_EQ(process_id(), static_cast<long>(::GetCurrentProcessId()));
}

TEST(Process, ChildrenGetTheirArgumentsWhole) {
    TempFolder tmp("process");
    // The blank and the ampersand are the point of these names: unquoted, cmd would split the
    // command at either of them.
    const fs::path source = tmp.path() / u8("원본 파일.json");
    const fs::path target = tmp.path() / u8("대상 & 파일.json");
    // The unnamed stream is destroyed at the end of this statement, so the content is written out
    // and the file closed before the copy starts.
    std::ofstream(source, std::ios::binary) << "{\"k\": 1}";
    const auto copied = copy_with_system_command(utf8_of(source), utf8_of(target));
    ASSERT_TRUE(copied.started);
    EXPECT_EQ(copied.exit_code, 0) << copied.error_output;
    std::ifstream in(target, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "{\"k\": 1}");
    // cmd expands %NAME% even inside quotes: such paths never reach it.
    EXPECT_FALSE(copy_with_system_command(utf8_of(source), utf8_of(tmp.path()) + "\\%PATH%.json").started);

    // A child that ran and failed has started set and its own exit code; a program that cannot be
    // found, as below, has started false.
    const auto exit3 = run_process("cmd.exe", {"/c", "exit 3"});
    ASSERT_TRUE(exit3.started);
    EXPECT_EQ(exit3.exit_code, 3);
    EXPECT_FALSE(run_process("no-such-program-orvalis.exe", {}).started);
    EXPECT_TRUE(process_alive(process_id()));
    EXPECT_FALSE(process_alive(0));
}

TEST(Files, WholeFileReplacementAndTemporaries) {
    TempFolder tmp("files");
    const fs::path target = tmp.path() / u8("설정.json");
    // The returned optional holds an error, so no value means success. The second call covers a
    // target that already exists.
    ASSERT_FALSE(replace_file_contents(target, tmp.path() / L"t1", "one").has_value());
    ASSERT_FALSE(replace_file_contents(target, tmp.path() / L"t2", "two").has_value());
    std::ifstream in(target, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Closed before the next replacement: an open handle could itself block it on Windows, and the
    // refusal tested below must come from the read-only attribute.
    in.close();
    EXPECT_EQ(content, "two");
    // The temporary file has become the target, so nothing may remain under its own name.
    EXPECT_FALSE(fs::exists(tmp.path() / L"t1"));
    EXPECT_TRUE(is_writable(target));

    ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
    const auto refused = replace_file_contents(target, tmp.path() / L"t3", "three");
    ASSERT_TRUE(refused.has_value());
    // Marks the failure as one of access rights, apart from other write errors.
    EXPECT_TRUE(refused->permission);
    EXPECT_FALSE(is_writable(target));
    // A refused replacement cleans up after itself and leaves no temporary file behind.
    EXPECT_FALSE(fs::exists(tmp.path() / L"t3"));
    ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);

    std::string error;
    const auto a = write_temporary_file(tmp.path(), "orvalis_settings_", ".json", "x", error);
    const auto b = write_temporary_file(tmp.path(), "orvalis_settings_", ".json", "y", error);
    ASSERT_TRUE(a && b) << error;
    // Folder, prefix and suffix are the same in both calls, so the function itself must make the
    // names differ.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->extension(), ".json");
    EXPECT_EQ(fs::file_size(*a), 1u);
}

// A program run elevated is waited for and gives its exit code (wine runs it
// without a prompt); one that is not there fails.
TEST(Process, ElevatedRunWaitsForTheExitCode) {
    wchar_t system[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(n, 0u);
    const ElevatedRun run = run_elevated(fs::path(std::wstring(system, n)) / L"cmd.exe", "/c exit 7", 0);
    ASSERT_EQ(run.status, ElevatedRun::Status::finished) << run.error;
    EXPECT_EQ(run.exit_code, 7);
    TempFolder tmp("elevated");
    const ElevatedRun missing = run_elevated(tmp.path() / L"missing.exe", "", 0);
    EXPECT_EQ(missing.status, ElevatedRun::Status::failed);
    EXPECT_FALSE(missing.error.empty());
}

// What the firewall check says on this system. Wine's firewall policy object
// exists but answers none of the profile questions: the verdict is unknown
// and the tab warns of nothing.
TEST(Firewall, CheckOfThisProgramIsNoFalseAlarm) {
    const FirewallCheck check = check_inbound(executable_path());
    std::printf("check_inbound: verdict %d, reason \"%s\"\n", static_cast<int>(check.verdict), check.reason.c_str());
    EXPECT_NE(check.verdict, FirewallVerdict::blocked) << check.reason;
    EXPECT_NE(check.verdict, FirewallVerdict::not_applicable);
}
