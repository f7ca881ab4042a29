// The program's source of the printer settings panel: the settings store's
// values of one server, the fingerprints of the key files the servers keep,
// and the PC's addresses in the order a printer should try them.

#include "config/settings_manager.h"
#include "ftp/certificate_manager.h"
#include "platform/local_addresses.h"
#include "ui/printer_settings.h"

#ifdef ORVALIS_HAVE_SFTP
#include "sftp/host_key.h"
#endif

#include "../support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;
using activity::ServerType;

class PrinterSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testenv::make_temp_dir("orvalis-printer-settings-");
        testenv::use_home(dir);
        settings = std::make_unique<SettingsManager>("settings.json", dir);
        files.certificate = dir / "certificates" / "server.crt";
        files.host_key = dir / "sftp_host_key.pem";
    }
    void TearDown() override {
        settings.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
    std::unique_ptr<SettingsManager> settings;
    ServerKeyFiles files;
};

TEST_F(PrinterSettingsTest, ReadsTheServersSectionOfTheSettings) {
    struct Case {
        ServerType server;
        SettingValue port;
        int expected_port;
    };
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
        settings->set_setting(section, "username", "scan-" + section);
        settings->set_setting(section, "password", "pw-" + section);
        const PrinterSettings s = read_printer_settings(*settings, c.server, true, "192.168.0.10", files);
        EXPECT_EQ(s.server, c.server);
        EXPECT_TRUE(s.running);
        EXPECT_EQ(s.port, c.expected_port);
        EXPECT_EQ(s.user, "scan-" + section);
        EXPECT_EQ(s.password, "pw-" + section);
        ASSERT_FALSE(s.addresses.empty());
        EXPECT_EQ(s.addresses.front(), "192.168.0.10");
        EXPECT_EQ(s.host_name, platform::host_name());
        EXPECT_FALSE(s.anonymous);
    }
    EXPECT_FALSE(platform::host_name().empty());

    // Anonymous mode counts on the FTP server only.
    settings->set_setting("ftp", "allow_anonymous", true);
    settings->set_setting("ftps", "allow_anonymous", true);
    EXPECT_TRUE(read_printer_settings(*settings, ServerType::ftp, false, "", files).anonymous);
    EXPECT_FALSE(read_printer_settings(*settings, ServerType::ftps, false, "", files).anonymous);
}

TEST_F(PrinterSettingsTest, FingerprintsOfTheKeyFilesOnceThereAreAny) {
    EXPECT_TRUE(read_printer_settings(*settings, ServerType::ftps, false, "", files).certificate_fingerprint.empty());
    fs::create_directories(files.certificate.parent_path());
    ASSERT_TRUE(CertificateManager::generate_certificate(files.certificate, files.certificate.parent_path() / "server.key",
                                                         "127.0.0.1"));
    const PrinterSettings ftps = read_printer_settings(*settings, ServerType::ftps, false, "", files);
    EXPECT_TRUE(std::regex_match(ftps.certificate_fingerprint, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")))
        << ftps.certificate_fingerprint;
    EXPECT_EQ(ftps.certificate_fingerprint, certificate_fingerprint(files.certificate));
    EXPECT_TRUE(ftps.host_key_fingerprint.empty());
    EXPECT_TRUE(read_printer_settings(*settings, ServerType::ftp, false, "", files).certificate_fingerprint.empty())
        << "plain FTP has no certificate to show";

#ifdef ORVALIS_HAVE_SFTP
    EXPECT_TRUE(read_printer_settings(*settings, ServerType::sftp, false, "", files).host_key_fingerprint.empty());
    std::string error;
    const auto key = sftp::HostKey::generate(error);
    ASSERT_TRUE(key) << error;
    ASSERT_TRUE(key->save_file(files.host_key, error)) << error;
    const PrinterSettings sftp_values = read_printer_settings(*settings, ServerType::sftp, false, "", files);
    EXPECT_EQ(sftp_values.host_key_fingerprint, key->fingerprint());
    EXPECT_EQ(sftp_values.host_key_fingerprint.rfind("SHA256:", 0), 0u);
    EXPECT_TRUE(sftp_values.certificate_fingerprint.empty());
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
