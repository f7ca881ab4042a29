// A whole-file write killed between making its temporary file and renaming
// it over the target leaves the temporary behind. The kills are simulated
// here: files of exactly the names our writes use (some written a while
// ago, some just now) and of similar but foreign names lie beside each file
// that the program writes as a whole; the next write of that file removes
// its own old strays and nothing else.

#include "config/settings_manager.h"
#include "ftp/certificate_manager.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "test_network_support.h"

#ifdef ORVALIS_TEST_HOST_KEY
#include "sftp/host_key.h"
#endif
#ifndef _WIN32
#include "platform/data_protection.h"
#include "platform/desktop_link.h"
#include "platform/registry.h"
#endif

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace orvalis {
namespace {

const auto* const isolated_home = ::testing::AddGlobalTestEnvironment(new test::IsolatedHome);

// A file the program writes as a whole, and the call that writes it.
struct Writer {
    const char* name;
    std::function<fs::path()> target;
    std::function<bool()> write;
    // The settings remove young temporaries of processes that have ended
    // as well (their own sharper rule, tested with the settings), so no
    // young one of that form is left for them here.
    bool knows_their_processes = false;
};

fs::path work_dir() { return platform::roaming_appdata_dir() / testenv::path_of("쓰기 시험"); }

std::vector<Writer> writers() {
    std::vector<Writer> all = {
        {"settings file",
         [] { return SettingsManager("settings.json", work_dir() / "exe").settings_file(); },
         [] { return SettingsManager("settings.json", work_dir() / "exe").save_settings(); }, true},
        {"FTPS certificate", [] { return work_dir() / "server.crt"; },
         [] {
             return CertificateManager::generate_certificate(work_dir() / "server.crt", work_dir() / "server.key",
                                                             "127.0.0.1");
         }},
        {"FTPS private key", [] { return work_dir() / "server.key"; },
         [] {
             return CertificateManager::generate_certificate(work_dir() / "server.crt", work_dir() / "server.key",
                                                             "127.0.0.1");
         }},
#ifdef ORVALIS_TEST_HOST_KEY
        {"SFTP host key", [] { return work_dir() / "sftp_host_key.pem"; },
         [] {
             std::string error;
             const auto key = sftp::HostKey::generate(error);
             return key && key->save_file(work_dir() / "sftp_host_key.pem", error);
         }},
#endif
#ifndef _WIN32
        // The password key is written when there is none.
        {"password key", [] { return platform::user_settings_dir() / "secret.key"; },
         [] {
             std::error_code ec;
             fs::remove(platform::user_settings_dir() / "secret.key", ec);
             return platform::protect_data("secret").has_value();
         }},
        {"registry hive", [] { return platform::registry_hive_file(platform::RegistryHive::current_user); },
         [] {
             auto key = platform::RegistryKey::create(platform::RegistryHive::current_user, R"(Software\Orvalis)");
             return key && key->set_string("probe", "written").ok();
         }},
        {"autostart entry", [] { return platform::autostart_dir() / "OrvalisScanUtility.desktop"; },
         [] {
             auto run = platform::RegistryKey::create(platform::RegistryHive::current_user, platform::kRunKeyPath);
             return run && run->set_string("OrvalisScanUtility", "\"/opt/orvalis/OrvalisScanUtility\" --startup").ok();
         }},
        {"desktop link", [] { return platform::desktop_dir() / (std::string("스캔") + platform::desktop_link_extension()); },
         [] { return platform::create_desktop_link("스캔", work_dir()).ok; }},
#endif
    };
    return all;
}

struct Stray {
    std::string name;
    bool old;      // last written two minutes ago, else twenty seconds ago
    bool removed;  // what the next write must do with it
};

// The names a killed write of the file `t` leaves, and others like them.
std::vector<Stray> strays_of(const std::string& t) {
    return {
        {t + ".tmp4242-17", true, true},  // settings: "<name>.tmp<pid>-<number>"
        {t + ".tmp99-0123456789abcdef", true, true},  // the password key's, in hexadecimal
        {"." + t + ".Ab3xZ9", true, true},  // mkstemp's six letters and digits
        {"." + t + ".k3x9q2mz.tmp", true, true},  // Windows: eight small letters and digits
        {t + ".tmp4242-18", false, false},  // young: a write may be at work on it
        {"." + t + ".Young1", false, false},
        {"." + t + ".x7y8z9w0.tmp", false, false},
        {t + ".tmp4242", true, false},  // foreign names, however old
        {t + ".tmp42-xyz", true, false},
        {t + ".tmp-17", true, false},
        {t + ".bak", true, false},
        {t + ".Ab3xZ9", true, false},
        {"." + t + ".Ab3xZ", true, false},
        {"." + t + ".Ab3xZ9q", true, false},
        {"." + t + ".Ab-xZ9", true, false},
        {"." + t + ".k3x9q2m.tmp", true, false},
        {"." + t + ".k3x9q2mz0.tmp", true, false},
        {"." + t + ".k3x9q2m-.tmp", true, false},
        {"." + t + "x.Ab3xZ9", true, false},
        {"x" + t + ".tmp1-2", true, false},
        {".other.pem.Ab3xZ9", true, false},
    };
}

void make_file(const fs::path& path, bool old) {
    std::ofstream(path, std::ios::binary) << "partial";
    const auto age = old ? std::chrono::minutes(2) : std::chrono::minutes(0) + std::chrono::seconds(20);
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(StrayTemporaries, OldStraysOfOurOwnNamesGoAtTheNextWriteOfTheirFile) {
    fs::create_directories(work_dir());
    for (const auto& writer : writers()) {
        SCOPED_TRACE(writer.name);
        const fs::path target = writer.target();
        fs::create_directories(target.parent_path());
        const std::string name = testenv::utf8(target.filename());
        auto strays = strays_of(name);
        if (writer.knows_their_processes)
            std::erase_if(strays, [&](const Stray& s) { return !s.old && s.name.starts_with(name + ".tmp"); });
        for (const auto& stray : strays) make_file(target.parent_path() / testenv::path_of(stray.name), stray.old);
        // A folder of such a name is nobody's temporary file.
        const fs::path folder = target.parent_path() / testenv::path_of("." + name + ".Dir123");
        fs::create_directories(folder);
        std::error_code ec;  // MinGW's library cannot set a folder's time
        fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::minutes(2), ec);

        ASSERT_TRUE(writer.write());

        for (const auto& stray : strays) {
            const fs::path path = target.parent_path() / testenv::path_of(stray.name);
            EXPECT_EQ(fs::exists(path), !stray.removed) << stray.name;
            std::error_code ec;
            fs::remove(path, ec);
        }
        EXPECT_TRUE(fs::is_directory(folder));
        fs::remove(folder);
        EXPECT_TRUE(fs::exists(target));
    }
}

}  // namespace
}  // namespace orvalis
