// The program's source of the printer settings panel: the settings store's
// values of one server, the fingerprint of the key its manager keeps, and
// the PC's addresses in the order a printer should try them.

#include "config/settings_manager.h"
#include "ftp/certificate_manager.h"
#include "ftp/ftp_server.h"
#include "ftp/ftps_server.h"
#include "platform/local_addresses.h"
#include "ui/printer_settings.h"

#ifdef ORVALIS_HAVE_SFTP
#include "sftp/host_key.h"
#include "sftp/sftp_server.h"
#endif

#include "../support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;
using activity::ServerType;

// Both tests of the settings and of the managers run on a fresh directory that serves as home and
// as the place of settings.json, so a value stored by one test is not seen by the next.
class PrinterSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testenv::make_temp_dir("orvalis-printer-settings-");
        // The home moves before the store is built, so a path resolved from it from here on lands
        // in the temporary directory.
        testenv::use_home(dir);
        settings = std::make_unique<SettingsManager>("settings.json", dir);
    }
    void TearDown() override {
        // The store goes before its directory does, so no store object outlives the place it was
        // given.
        settings.reset();
        std::error_code ec;
        // With an error_code the removal reports a failure in ec instead of throwing, so a file
        // left behind does not fail a test.
        fs::remove_all(dir, ec);
    }

    fs::path dir;
    std::unique_ptr<SettingsManager> settings;
};

TEST_F(PrinterSettingsTest, ReadsTheServersSectionOfTheSettings) {
    struct Case {
        ServerType server;
        // SettingValue lets one table hold ports stored as numbers and as text.
        SettingValue port;
        int expected_port;
    };
    // The number 2121 is taken as it is and the text "990" is parsed. Text without a number gives
    // 22, and 70000, above the highest port 65535, gives 21. The last row uses the ftp section
    // again and so overwrites the 2121 of the first.
    const Case cases[] = {
        {ServerType::ftp, 2121, 2121},
        {ServerType::ftps, "990", 990},
        {ServerType::sftp, "no number", 22},  // the server's default
        {ServerType::ftp, 70000, 21},
    };
    for (const Case& c : cases) {
        const std::string section = settings_section(c.server);
        SCOPED_TRACE(section);
        settings->set_setting(section, "port", c.port);
        // The section name is part of both values, so reading a wrong section would show: FTPS
        // must give "scan-ftps", not "scan-ftp".
        settings->set_setting(section, "username", "scan-" + section);
        settings->set_setting(section, "password", "pw-" + section);
        const PrinterSettings s = read_printer_settings(*settings, c.server, true, "192.168.0.10", "");
        EXPECT_EQ(s.server, c.server);
        EXPECT_TRUE(s.running);
        EXPECT_EQ(s.port, c.expected_port);
        EXPECT_EQ(s.user, "scan-" + section);
        EXPECT_EQ(s.password, "pw-" + section);
        // An assertion that stops the test, because front() on an empty vector is undefined.
        ASSERT_FALSE(s.addresses.empty());
        EXPECT_EQ(s.addresses.front(), "192.168.0.10");
        EXPECT_EQ(s.host_name, platform::host_name());
        EXPECT_FALSE(s.anonymous);
    }
    // The host name differs by machine, so the loop compares it with the platform's own answer;
    // this line keeps that from passing as two empty strings.
    EXPECT_FALSE(platform::host_name().empty());

    // Anonymous mode counts on the FTP server only.
    settings->set_setting("ftp", "allow_anonymous", true);
    // Both sections hold true, so the false expected for FTPS comes from the server type and not
    // from a missing setting.
    settings->set_setting("ftps", "allow_anonymous", true);
    EXPECT_TRUE(read_printer_settings(*settings, ServerType::ftp, false, "", "").anonymous);
    EXPECT_FALSE(read_printer_settings(*settings, ServerType::ftps, false, "", "").anonymous);
}

TEST_F(PrinterSettingsTest, TheFingerprintGoesInTheFieldOfTheServersKey) {
    struct Case {
        ServerType server;
        std::string certificate;
        std::string host_key;
    };
    const Case cases[] = {
        {ServerType::ftp, "", ""},  // plain FTP has no key to show
        {ServerType::ftps, "AB:CD", ""},
        {ServerType::sftp, "", "AB:CD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(settings_section(c.server));
        // The same fingerprint goes in for the three servers; the server type alone decides which
        // field takes it, or that neither does.
        const PrinterSettings s = read_printer_settings(*settings, c.server, false, "", "AB:CD");
        EXPECT_EQ(s.certificate_fingerprint, c.certificate);
        EXPECT_EQ(s.host_key_fingerprint, c.host_key);
    }
}

TEST_F(PrinterSettingsTest, ManagersGiveTheFingerprintOfTheirKeyOnceThereIsOne) {
    EXPECT_TRUE(FTPServerManager(*settings).key_fingerprint().empty()) << "plain FTP has no certificate";

    FTPSServerManager ftps(*settings);
    // Must come before ensure_certificate, while the fresh directory holds no certificate yet.
    EXPECT_TRUE(ftps.key_fingerprint().empty());
    ASSERT_TRUE(ftps.ensure_certificate());
    // 31 pairs with a colon and one without make 32 bytes, the length of a SHA-256 digest, in
    // uppercase hex. regex_match needs the whole text to fit, so extra characters fail.
    EXPECT_TRUE(std::regex_match(ftps.key_fingerprint(), std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")))
        << ftps.key_fingerprint();
    // Ties the manager's answer to the certificate in its file, not just to the right format.
    EXPECT_EQ(ftps.key_fingerprint(), certificate_fingerprint(ftps.cert_file));

#ifdef ORVALIS_HAVE_SFTP
    SFTPServerOptions options;
    options.host_key_file = dir / "sftp_host_key.pem";
    SFTPServerManager sftp_manager(*settings, options);
    // The key file does not exist yet. The same manager is asked again after the save, so it must
    // not hold on to this empty answer.
    EXPECT_TRUE(sftp_manager.key_fingerprint().empty());
    std::string error;
    const auto key = sftp::HostKey::generate(error);
    ASSERT_TRUE(key) << error;
    ASSERT_TRUE(key->save_file(options.host_key_file, error)) << error;
    EXPECT_EQ(sftp_manager.key_fingerprint(), key->fingerprint());
    // A reverse search from position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(sftp_manager.key_fingerprint().rfind("SHA256:", 0), 0u);
#endif
}

TEST(PrinterAddresses, TheTabsAddressFirstThenTheOtherLanAddressesOnce) {
    struct Case {
        std::string first;
        std::vector<std::string> interfaces;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"192.168.0.10", {"127.0.0.1", "10.0.0.5", "192.168.0.10", "169.254.3.4"}, {"192.168.0.10", "10.0.0.5"}},
        {"알 수 없음", {"127.0.0.1", "172.16.1.2"}, {"172.16.1.2"}},
        {"", {"10.0.0.5", "10.0.0.5"}, {"10.0.0.5"}},
        {"192.168.0.10", {}, {"192.168.0.10"}},
        {"알 수 없음", {"127.0.0.1"}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(printer_addresses(c.first, c.interfaces), c.expected) << c.first;
}

}  // namespace
}  // namespace orvalis::test
