// The FTPS server's self-signed certificate: what a generated pair contains
// (read back with the openssl tool and with the library), how the files are
// written, the validity check of a pair, and the ensure step that reuses or
// regenerates it.

#include "ftp/certificate_manager.h"

#include "test_network_support.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace orvalis {
namespace {

using test::LogCapture;
using test::LogRecord;
using test::TempDir;

const auto* const isolated_home = ::testing::AddGlobalTestEnvironment(new test::IsolatedHome);

constexpr const char* kCertLogger = "ftps_server";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

#ifndef _WIN32
unsigned file_mode(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}
#endif

// Runs the openssl tool and returns what it printed (stdout and stderr).
std::string run_openssl(const std::string& args) {
#ifdef _WIN32
    // cmd /c takes the outer pair of quotes off a line that holds more.
    const std::wstring command = testenv::wide("\"\"" + std::string(ORVALIS_OPENSSL_TOOL) + "\" " + args + " 2>&1\"");
    FILE* pipe = ::_wpopen(command.c_str(), L"rb");
#else
    std::string command = std::string("'") + ORVALIS_OPENSSL_TOOL + "' " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
#endif
    std::string out;
    if (pipe) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
#ifdef _WIN32
        ::_pclose(pipe);
#else
        ::pclose(pipe);
#endif
    }
#ifdef _WIN32
    std::erase(out, '\r');
#endif
    return out;
}

#ifdef _WIN32
std::string quoted(const fs::path& p) { return "\"" + testenv::utf8(p) + "\""; }
#else
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }
#endif

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

X509Ptr load_certificate(const fs::path& path) {
    std::string pem = read_file(path);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return cert;
}

PkeyPtr load_key(const fs::path& path) {
    std::string pem = read_file(path);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    PkeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

std::string serial_hex(X509* cert) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hex = BN_bn2hex(bn);
    std::string text = hex;
    OPENSSL_free(hex);
    BN_free(bn);
    return text;
}

std::string name_entry(const X509_NAME* name, int index, int* nid) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    *nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                       static_cast<std::size_t>(ASN1_STRING_length(data)));
}

// Seconds from `a` to `b`.
long long seconds_between(const ASN1_TIME* a, const ASN1_TIME* b) {
    int days = 0;
    int secs = 0;
    ASN1_TIME_diff(&days, &secs, a, b);
    return static_cast<long long>(days) * 86400 + secs;
}

ASN1_TIME* time_at(std::time_t t) { return ASN1_TIME_set(nullptr, t); }

// ---- A generated pair ----------------------------------------------------

class GeneratedCertificate : public ::testing::Test {
protected:
    static constexpr const char* kAddress = "192.168.10.5";

    TempDir dir;
    fs::path cert_path = dir.path() / "server.crt";
    fs::path key_path = dir.path() / "server.key";
    std::time_t started = 0;
    std::time_t finished = 0;

    void SetUp() override {
        started = std::time(nullptr);
        ASSERT_TRUE(CertificateManager::generate_certificate(cert_path, key_path, kAddress));
        finished = std::time(nullptr);
    }
};

TEST_F(GeneratedCertificate, OpensslToolReadsTheExpectedFields) {
    std::string text = run_openssl("x509 -text -noout -in " + quoted(cert_path));
    const std::string expected_name = "C = KR, ST = Seoul, L = Office, O = OrvalisReceiver, CN = 192.168.10.5";
    EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
    EXPECT_NE(text.find("Issuer: " + expected_name + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: " + expected_name + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
    EXPECT_NE(text.find("Exponent: 65537 (0x10001)"), std::string::npos) << text;
    EXPECT_NE(text.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos) << text;

    // The only extension: the alternative names, not critical, in this order.
    EXPECT_NE(text.find("X509v3 Subject Alternative Name: \n"
                        "                DNS:192.168.10.5, DNS:localhost, IP Address:192.168.10.5\n"),
              std::string::npos)
        << text;
    std::size_t extensions = 0;
    for (std::size_t pos = 0; (pos = text.find("X509v3 ", pos)) != std::string::npos; ++pos) ++extensions;
    EXPECT_EQ(extensions, 2u) << text;  // the "X509v3 extensions:" heading and the one extension
    EXPECT_EQ(text.find("critical"), std::string::npos) << text;
}

TEST_F(GeneratedCertificate, NamesAreInOrderAndSelfIssued) {
    X509Ptr cert = load_certificate(cert_path);
    ASSERT_TRUE(cert);
    const X509_NAME* subject = X509_get_subject_name(cert.get());
    const std::pair<int, std::string> expected[] = {
        {NID_countryName, "KR"},      {NID_stateOrProvinceName, "Seoul"}, {NID_localityName, "Office"},
        {NID_organizationName, "OrvalisReceiver"}, {NID_commonName, kAddress},
    };
    ASSERT_EQ(X509_NAME_entry_count(subject), 5);
    for (int i = 0; i < 5; ++i) {
        int nid = 0;
        EXPECT_EQ(name_entry(subject, i, &nid), expected[i].second) << "entry " << i;
        EXPECT_EQ(nid, expected[i].first) << "entry " << i;
    }
    EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert.get())), 0);
    EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_get_ext_count(cert.get()), 1);

    // Signed with its own key, and that key is the one in the key file.
    PkeyPtr key = load_key(key_path);
    ASSERT_TRUE(key);
    EXPECT_EQ(X509_verify(cert.get(), key.get()), 1);
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
}

TEST_F(GeneratedCertificate, AlternativeNamesAreAddressLocalhostAndIp) {
    X509Ptr cert = load_certificate(cert_path);
    ASSERT_TRUE(cert);
    int critical = -1;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, &critical, nullptr));
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(critical, 0);
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 3);
    auto text_of = [](const ASN1_STRING* s) {
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                           static_cast<std::size_t>(ASN1_STRING_length(s)));
    };
    const GENERAL_NAME* first = sk_GENERAL_NAME_value(names, 0);
    const GENERAL_NAME* second = sk_GENERAL_NAME_value(names, 1);
    const GENERAL_NAME* third = sk_GENERAL_NAME_value(names, 2);
    EXPECT_EQ(first->type, GEN_DNS);
    EXPECT_EQ(text_of(first->d.dNSName), kAddress);
    EXPECT_EQ(second->type, GEN_DNS);
    EXPECT_EQ(text_of(second->d.dNSName), "localhost");
    EXPECT_EQ(third->type, GEN_IPADD);
    EXPECT_EQ(text_of(third->d.iPAddress), std::string("\xC0\xA8\x0A\x05", 4));
    GENERAL_NAMES_free(names);
}

TEST_F(GeneratedCertificate, ValidFromOneDayBeforeForTenYears) {
    X509Ptr cert = load_certificate(cert_path);
    ASSERT_TRUE(cert);
    const ASN1_TIME* not_before = X509_get0_notBefore(cert.get());
    const ASN1_TIME* not_after = X509_get0_notAfter(cert.get());
    // Both bounds come from one reading of the clock.
    EXPECT_EQ(seconds_between(not_before, not_after), (1 + 3650) * 86400LL);

    ASN1_TIME* earliest = time_at(started - 86400);
    ASN1_TIME* latest = time_at(finished - 86400);
    EXPECT_GE(seconds_between(earliest, not_before), 0);
    EXPECT_LE(seconds_between(latest, not_before), 0);
    ASN1_TIME_free(earliest);
    ASN1_TIME_free(latest);

    // UTC times ("Z").
    EXPECT_EQ(ASN1_STRING_get0_data(not_before)[ASN1_STRING_length(not_before) - 1], 'Z');
    EXPECT_EQ(ASN1_STRING_get0_data(not_after)[ASN1_STRING_length(not_after) - 1], 'Z');
}

TEST_F(GeneratedCertificate, SerialIsPositiveAndFitsTwentyOctets) {
    X509Ptr cert = load_certificate(cert_path);
    ASSERT_TRUE(cert);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
    BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
    EXPECT_FALSE(BN_is_negative(bn));
    EXPECT_FALSE(BN_is_zero(bn));
    EXPECT_LE(BN_num_bytes(bn), 20);
    BN_free(bn);
    // The DER content octets (sign octet included) stay within the limit too.
    int der_length = i2d_ASN1_INTEGER(serial, nullptr);
    EXPECT_LE(der_length - 2, 20);
}

TEST_F(GeneratedCertificate, KeyFileIsTraditionalPemReadableOnlyByTheOwner) {
    std::string key_text = read_file(key_path);
    EXPECT_EQ(key_text.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u) << key_text.substr(0, 40);
    EXPECT_NE(key_text.find("-----END RSA PRIVATE KEY-----"), std::string::npos);
    EXPECT_EQ(key_text.find("ENCRYPTED"), std::string::npos);
    std::string cert_text = read_file(cert_path);
    EXPECT_EQ(cert_text.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
#ifndef _WIN32
    // (Windows files have no mode bits: the folder's permissions apply.)
    EXPECT_EQ(file_mode(key_path), 0600u);
    EXPECT_EQ(file_mode(cert_path), 0644u);
#endif

    // The tool reads the key as it is, without a pass phrase.
    std::string check = run_openssl("rsa -check -noout -passin pass: -in " + quoted(key_path));
    EXPECT_NE(check.find("RSA key ok"), std::string::npos) << check;
    // Nothing else was left in the folder (no temporary files).
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST_F(GeneratedCertificate, LogsStartAndCompletion) {
    TempDir other;
    LogCapture logs(kCertLogger);
    ASSERT_TRUE(CertificateManager::generate_certificate(other.path() / "a.crt", other.path() / "a.key", kAddress));
    std::vector<LogRecord> expected = {
        {"INFO", "인증서 생성 시작: " + (other.path() / "a.crt").string() + ", " + (other.path() / "a.key").string()},
        {"INFO", "✓ 인증서 생성 완료: " + (other.path() / "a.crt").string() + ", " + (other.path() / "a.key").string()},
    };
    EXPECT_EQ(logs.records(), expected);
}

TEST_F(GeneratedCertificate, EachGenerationHasItsOwnSerialAndKey) {
    std::string first_key = read_file(key_path);
    std::string first_serial = serial_hex(load_certificate(cert_path).get());

    ASSERT_TRUE(CertificateManager::generate_certificate(cert_path, key_path, kAddress));
    X509Ptr second = load_certificate(cert_path);
    ASSERT_TRUE(second);
    EXPECT_NE(serial_hex(second.get()), first_serial);
    EXPECT_NE(read_file(key_path), first_key);
    PkeyPtr key = load_key(key_path);
    EXPECT_EQ(X509_check_private_key(second.get(), key.get()), 1);
}

TEST_F(GeneratedCertificate, ReplacedKeyFileBecomesPrivate) {
    // A key file left readable by others is replaced by a private one.
    write_file(key_path, "old key\n");
#ifndef _WIN32
    ::chmod(key_path.c_str(), 0644);
#endif
    ASSERT_TRUE(CertificateManager::generate_certificate(cert_path, key_path, kAddress));
#ifndef _WIN32
    EXPECT_EQ(file_mode(key_path), 0600u);
#endif
    EXPECT_EQ(read_file(key_path).rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
}

// ---- Generation failures --------------------------------------------------

class RejectedAddress : public ::testing::TestWithParam<const char*> {};

TEST_P(RejectedAddress, FailsAndWritesNothing) {
    TempDir dir;
    fs::path cert_path = dir.path() / "server.crt";
    fs::path key_path = dir.path() / "server.key";
    LogCapture logs(kCertLogger);
    EXPECT_FALSE(CertificateManager::generate_certificate(cert_path, key_path, GetParam()));
    EXPECT_TRUE(fs::is_empty(dir.path()));

    auto records = logs.records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.front(), (LogRecord{"INFO", "인증서 생성 시작: " + cert_path.string() + ", " + key_path.string()}));
    EXPECT_EQ(records[1].level, "ERROR");
    EXPECT_EQ(records[1].text.rfind("인증서 생성 실패: ", 0), 0u) << records[1].text;
    EXPECT_FALSE(logs.has_containing("인증서 생성 완료"));
}

INSTANTIATE_TEST_SUITE_P(NotIpLiterals, RejectedAddress,
                         ::testing::Values("알 수 없음", "", "printer.local", "192.168.1", "192.168.1.300",
                                           "192.168.01.5", "192.168.1.5 ", "192.168.1.5/24"),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(GenerationFailure, FailureKeepsTheExistingPair) {
    TempDir dir;
    fs::path cert_path = dir.path() / "server.crt";
    fs::path key_path = dir.path() / "server.key";
    ASSERT_TRUE(CertificateManager::generate_certificate(cert_path, key_path, "10.0.0.2"));
    std::string cert_before = read_file(cert_path);
    std::string key_before = read_file(key_path);

    EXPECT_FALSE(CertificateManager::generate_certificate(cert_path, key_path, "알 수 없음"));
    EXPECT_EQ(read_file(cert_path), cert_before);
    EXPECT_EQ(read_file(key_path), key_before);
}

TEST(GenerationFailure, LibraryFailureIsLoggedWithItsTrace) {
    // A common name longer than X.509 allows (64 characters) is refused by
    // the library while the name is built.
    TempDir dir;
    LogCapture logs(kCertLogger);
    EXPECT_FALSE(CertificateManager::generate_certificate(dir.path() / "server.crt", dir.path() / "server.key",
                                                          std::string(70, '1')));
    auto records = logs.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].level, "ERROR");
    EXPECT_EQ(records[1].text.rfind("인증서 생성 실패: certificate name entry CN=", 0), 0u) << records[1].text;
    EXPECT_EQ(records[2].level, "ERROR");
    EXPECT_EQ(records[2].text.rfind("Trace: error:", 0), 0u) << records[2].text;
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(GenerationFailure, UnwritableFolderFailsWithItsReason) {
    TempDir dir;
    fs::path missing = dir.path() / "no-such-folder";
    LogCapture logs(kCertLogger);
    EXPECT_FALSE(CertificateManager::generate_certificate(missing / "server.crt", missing / "server.key", "10.0.0.2"));
#ifdef _WIN32
    // The system's own text for the missing folder.
    const std::string failed = "인증서 생성 실패: cannot write " + (missing / "server.crt").string() + ": ";
    ASSERT_EQ(logs.records().size(), 2u);
    EXPECT_EQ(logs.records()[1].level, "ERROR");
    EXPECT_EQ(logs.records()[1].text.rfind(failed, 0), 0u) << logs.records()[1].text;
    EXPECT_GT(logs.records()[1].text.size(), failed.size());
#else
    EXPECT_TRUE(logs.contains(
        {"ERROR", "인증서 생성 실패: cannot write " + (missing / "server.crt").string() + ": No such file or directory"}));
#endif
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---- Checking a pair ------------------------------------------------------

enum class Entry { file, missing, directory, dangling_link, unreadable };

struct ValidateCase {
    const char* name;
    Entry cert;
    Entry key;
    bool expected;
    const char* warning;  // the one line logged; "cert"/"key" path appended
    bool names_cert;
};

void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

class ValidatePair : public ::testing::TestWithParam<ValidateCase> {
protected:
    TempDir dir;
    fs::path cert_path = dir.path() / "server.crt";
    fs::path key_path = dir.path() / "server.key";

    void make(const fs::path& path, Entry entry) {
        switch (entry) {
            case Entry::file: write_file(path, "content\n"); break;
            case Entry::missing: break;
            case Entry::directory: fs::create_directory(path); break;
            case Entry::dangling_link: {
                std::error_code ec;
                fs::create_symlink(path.string() + ".gone", path, ec);
                // MinGW's std::filesystem makes no symbolic links on Windows.
                if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
                break;
            }
            case Entry::unreadable:
                write_file(path, "content\n");
#ifdef _WIN32
                // Windows: another program holds the file open, sharing it
                // with no one.
                locked_.push_back(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
                ASSERT_NE(locked_.back(), INVALID_HANDLE_VALUE);
#else
                ::chmod(path.c_str(), 0);
#endif
                break;
        }
    }
#ifdef _WIN32
    void TearDown() override {
        for (HANDLE h : locked_) ::CloseHandle(h);
    }
    std::vector<HANDLE> locked_;
#endif
};

// Runs the check and compares result and log with the case; empty when
// they match, else what differed.
std::string check_pair(const ValidateCase& c, const fs::path& cert_path, const fs::path& key_path) {
    LogCapture logs(kCertLogger);
    bool result = CertificateManager::validate_certificate_files(cert_path, key_path);
    std::vector<LogRecord> expected;
    if (c.expected) {
        expected.push_back({"INFO", "✓ 인증서 파일 검증 완료"});
    } else {
        expected.push_back({"WARNING", std::string(c.warning) + (c.names_cert ? cert_path : key_path).string()});
    }
    std::ostringstream diff;
    if (result != c.expected) diff << "result " << result << "; ";
    if (logs.records() != expected) {
        diff << "logged:";
        for (const auto& r : logs.records()) diff << " [" << r << "]";
    }
    return diff.str();
}

TEST_P(ValidatePair, ReportsTheFirstFailingCheck) {
    const ValidateCase& c = GetParam();
    make(cert_path, c.cert);
    make(key_path, c.key);
    if (IsSkipped() || HasFatalFailure()) return;

#ifdef _WIN32
    EXPECT_EQ(check_pair(c, cert_path, key_path), "");
#else
    bool needs_plain_user = (c.cert == Entry::unreadable || c.key == Entry::unreadable) && ::geteuid() == 0;
    if (!needs_plain_user) {
        EXPECT_EQ(check_pair(c, cert_path, key_path), "");
        return;
    }
    // Mode 000 does not stop root, so the check runs in a child process
    // that has given up root for the "nobody" account.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    std::fflush(stdout);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        std::string diff = check_pair(c, cert_path, key_path);
        if (!diff.empty()) std::fprintf(stderr, "%s\n", diff.c_str());
        std::fflush(nullptr);
        ::_exit(diff.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the check differed (see its output), 2: could not drop root";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidatePair,
    ::testing::Values(
        ValidateCase{"BothPresent", Entry::file, Entry::file, true, "", true},
        ValidateCase{"CertificateMissing", Entry::missing, Entry::file, false, "인증서 파일이 존재하지 않음: ", true},
        ValidateCase{"BothMissingNamesTheCertificate", Entry::missing, Entry::missing, false,
                     "인증서 파일이 존재하지 않음: ", true},
        ValidateCase{"DanglingCertificateLinkIsMissing", Entry::dangling_link, Entry::file, false,
                     "인증서 파일이 존재하지 않음: ", true},
        ValidateCase{"KeyMissing", Entry::file, Entry::missing, false, "개인 키 파일이 존재하지 않음: ", false},
        ValidateCase{"KeyMissingBeforeUnreadableCertificate", Entry::directory, Entry::missing, false,
                     "개인 키 파일이 존재하지 않음: ", false},
        ValidateCase{"CertificateIsAFolder", Entry::directory, Entry::file, false, "인증서 파일을 읽을 수 없음: ",
                     true},
        ValidateCase{"KeyIsAFolder", Entry::file, Entry::directory, false, "개인 키 파일을 읽을 수 없음: ", false},
        ValidateCase{"CertificateUnreadable", Entry::unreadable, Entry::file, false, "인증서 파일을 읽을 수 없음: ",
                     true},
        ValidateCase{"KeyUnreadable", Entry::file, Entry::unreadable, false, "개인 키 파일을 읽을 수 없음: ", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Ensuring a pair ------------------------------------------------------

class EnsurePair : public ::testing::Test {
protected:
    TempDir root;
    fs::path cert_dir = root.path() / "OrvalisScanUtility" / "certificates";
    fs::path cert_file = cert_dir / "server.crt";
    fs::path key_file = cert_dir / "server.key";
    int address_requests = 0;
    std::string address = "172.16.8.2";

    std::function<std::string()> provider() {
        return [this] {
            ++address_requests;
            return address;
        };
    }
};

TEST_F(EnsurePair, FirstRunCreatesTheFolderAndGeneratesForTheAddress) {
    LogCapture logs(kCertLogger);
    ASSERT_TRUE(ensure_certificate(cert_dir, cert_file, key_file, provider()));
    EXPECT_EQ(address_requests, 1);
    EXPECT_TRUE(fs::is_regular_file(cert_file));
    EXPECT_TRUE(fs::is_regular_file(key_file));

    std::vector<LogRecord> expected = {
        {"INFO", "Certificate directory created: " + cert_dir.string()},
        {"WARNING", "인증서 파일이 존재하지 않음: " + cert_file.string()},
        {"INFO", "Generating new SSL certificate"},
        {"INFO", "인증서 생성 시작: " + cert_file.string() + ", " + key_file.string()},
        {"INFO", "✓ 인증서 생성 완료: " + cert_file.string() + ", " + key_file.string()},
    };
    EXPECT_EQ(logs.records(), expected);

    std::string text = run_openssl("x509 -noout -subject -in " + quoted(cert_file));
    EXPECT_NE(text.find("CN = 172.16.8.2"), std::string::npos) << text;
}

TEST_F(EnsurePair, ExistingPairIsReusedAsItIs) {
    ASSERT_TRUE(ensure_certificate(cert_dir, cert_file, key_file, provider()));
    std::string cert_before = read_file(cert_file);
    std::string key_before = read_file(key_file);
    address = "10.99.99.99";

    LogCapture logs(kCertLogger);
    ASSERT_TRUE(ensure_certificate(cert_dir, cert_file, key_file, provider()));
    EXPECT_EQ(address_requests, 1);
    std::vector<LogRecord> expected = {
        {"INFO", "✓ 인증서 파일 검증 완료"},
        {"INFO", "Using existing SSL certificate"},
    };
    EXPECT_EQ(logs.records(), expected);
    EXPECT_EQ(read_file(cert_file), cert_before);
    EXPECT_EQ(read_file(key_file), key_before);
}

TEST_F(EnsurePair, DeletedKeyMakesANewPair) {
    ASSERT_TRUE(ensure_certificate(cert_dir, cert_file, key_file, provider()));
    std::string first_serial = serial_hex(load_certificate(cert_file).get());
    std::string first_key = read_file(key_file);
    fs::remove(key_file);

    LogCapture logs(kCertLogger);
    ASSERT_TRUE(ensure_certificate(cert_dir, cert_file, key_file, provider()));
    EXPECT_EQ(address_requests, 2);
    EXPECT_TRUE(logs.contains({"WARNING", "개인 키 파일이 존재하지 않음: " + key_file.string()}));
    EXPECT_TRUE(logs.contains({"INFO", "Generating new SSL certificate"}));
    EXPECT_FALSE(logs.contains({"INFO", "Using existing SSL certificate"}));
    EXPECT_FALSE(logs.has_containing("Certificate directory created"));

    X509Ptr cert = load_certificate(cert_file);
    PkeyPtr key = load_key(key_file);
    ASSERT_TRUE(cert && key);
    EXPECT_NE(serial_hex(cert.get()), first_serial);
    EXPECT_NE(read_file(key_file), first_key);
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
}

TEST_F(EnsurePair, UnknownAddressFailsWithoutFiles) {
    address = "알 수 없음";
    EXPECT_FALSE(ensure_certificate(cert_dir, cert_file, key_file, provider()));
    EXPECT_TRUE(fs::is_directory(cert_dir));
    EXPECT_TRUE(fs::is_empty(cert_dir));
}

TEST_F(EnsurePair, FolderThatCannotBeCreatedFails) {
    write_file(root.path() / "blocker", "a file where a folder should be\n");
    fs::path blocked = root.path() / "blocker" / "certificates";
    LogCapture logs(kCertLogger);
    EXPECT_FALSE(ensure_certificate(blocked, blocked / "server.crt", blocked / "server.key", provider()));
    EXPECT_EQ(address_requests, 0);
    std::vector<LogRecord> expected = {{"ERROR", "Failed to create certificate directory: Not a directory"}};
    EXPECT_EQ(logs.records(), expected);
}

// ---- The certificate's fingerprint -----------------------------------------

// The text after "=" in `openssl x509 -fingerprint` output.
std::string openssl_fingerprint(const fs::path& cert) {
    std::string text = run_openssl("x509 -noout -fingerprint -sha256 -in " + quoted(cert));
    const auto eq = text.find('=');
    if (eq == std::string::npos) return "(no fingerprint in: " + text + ")";
    text.erase(0, eq + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

TEST_F(GeneratedCertificate, FingerprintIsTheOneOpensslPrints) {
    const std::string fingerprint = certificate_fingerprint(cert_path);
    EXPECT_EQ(fingerprint, openssl_fingerprint(cert_path));
    EXPECT_EQ(fingerprint.size(), 32u * 3 - 1) << fingerprint;

    // Text before the PEM block and a second certificate after it change
    // nothing: the first certificate counts, as for the tool.
    TempDir other;
    ASSERT_TRUE(CertificateManager::generate_certificate(other.path() / "b.crt", other.path() / "b.key", kAddress));
    const fs::path bundle = other.path() / "bundle.crt";
    write_file(bundle, "subject=whatever\n" + read_file(cert_path) + read_file(other.path() / "b.crt"));
    EXPECT_EQ(certificate_fingerprint(bundle), fingerprint);
    EXPECT_NE(certificate_fingerprint(other.path() / "b.crt"), fingerprint);
}

TEST_F(GeneratedCertificate, NoFingerprintForWhatIsNoCertificate) {
    struct Case {
        const char* name;
        fs::path path;
    };
    write_file(dir.path() / "empty.crt", "");
    write_file(dir.path() / "garbage.crt",
               "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n");
    const std::string pem = read_file(cert_path);
    write_file(dir.path() / "cut.crt", pem.substr(0, pem.size() / 2));
    fs::create_directory(dir.path() / "folder.crt");
    const Case cases[] = {
        {"missing file", dir.path() / "missing.crt"},
        {"empty file", dir.path() / "empty.crt"},
        {"no DER inside", dir.path() / "garbage.crt"},
        {"cut in half", dir.path() / "cut.crt"},
        {"the private key", key_path},
        {"a folder", dir.path() / "folder.crt"},
    };
    for (const auto& c : cases) {
        LogCapture logs(kCertLogger);
        EXPECT_EQ(certificate_fingerprint(c.path), "") << c.name;
        const auto records = logs.records();
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].level, "WARNING") << c.name;
        EXPECT_TRUE(records[0].text.starts_with("인증서 지문을 읽을 수 없음: " + testenv::utf8(c.path)))
            << c.name << ": " << records[0].text;
    }
}

TEST(CertificateFolder, LivesInTheRoamingApplicationData) {
    TempDir appdata;
    const char* saved = std::getenv("APPDATA");
    std::string saved_value = saved ? saved : "";
    testenv::set_env("APPDATA", appdata.path());
    EXPECT_EQ(default_certificate_dir(), appdata.path() / "OrvalisScanUtility" / "certificates");
    testenv::set_env("APPDATA", saved_value);
}

}  // namespace
}  // namespace orvalis
