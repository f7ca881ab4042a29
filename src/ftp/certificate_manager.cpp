#include "certificate_manager.h"

#include "platform/files.h"
#include "platform/local_addresses.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"
#include "log/logger.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace orvalis {
namespace {

constexpr const char* kLoggerName = "ftps_server";

constexpr int kKeyBits = 2048;
constexpr unsigned long kPublicExponent = 65537;
constexpr int kSerialOctets = 20;  // the X.509 limit for serial numbers
// Starting a day early lets a client whose clock runs some hours behind accept a new certificate
// at once.
constexpr long kValidFromDaysBefore = 1;
// Counted from the moment of creation, not from the early start, so the whole validity span is
// 3651 days.
constexpr long kValidForDays = 3650;

Logger cert_log() { return get_logger(kLoggerName); }

// Owning handles for the OpenSSL objects used below.
template <auto Free>
struct Deleter {
    // The free function is a template argument, so the deleter holds no state and each handle
    // stays the size of a plain pointer.
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using GeneralNamePtr = std::unique_ptr<GENERAL_NAME, Deleter<GENERAL_NAME_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

// A failed generation step: the text logged after "인증서 생성 실패: " and,
// when the library reported one, its error queue as the trace.
struct GenerationError : std::runtime_error {
    explicit GenerationError(const std::string& what, std::string trace_text = {})
        : std::runtime_error(what), trace(std::move(trace_text)) {}
    std::string trace;
};

// Takes the whole OpenSSL error queue of this thread as one text.
std::string take_openssl_errors() {
    // ERR_get_error removes the oldest entry and returns 0 once the queue is empty, so the text
    // runs from first error to last and nothing is left over for a later failure to report.
    std::string text;
    char buf[256];
    while (unsigned long code = ERR_get_error()) {
        ERR_error_string_n(code, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

// What failed, with the library's error queue as the trace.
[[noreturn]] void fail(const std::string& what) { throw GenerationError(what, take_openssl_errors()); }

PkeyPtr generate_rsa_key() {
    // The key parameters can be set only after keygen_init has put the context into key generation
    // mode, so the order of the calls here matters.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0) fail("RSA key generation could not start");
    BignumPtr exponent(BN_new());
    if (!exponent || !BN_set_word(exponent.get(), kPublicExponent)) fail("RSA public exponent");
    // The "set1" call copies the exponent, so the local handle still owns and frees its own
    // number.
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kKeyBits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0) {
        fail("RSA key parameters");
    }
    // A null pointer makes EVP_PKEY_generate allocate the key; the returned handle then becomes
    // its owner.
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &raw) <= 0) fail("RSA key generation failed");
    return PkeyPtr(raw);
}

NamePtr build_name(const std::string& common_name) {
    NamePtr name(X509_NAME_new());
    if (!name) fail("certificate name");
    // Order matters: it is the order of the name's entries in the certificate.
    const std::pair<const char*, std::string> entries[] = {
        {"C", "KR"}, {"ST", "Seoul"}, {"L", "Office"}, {"O", "OrvalisReceiver"}, {"CN", common_name},
    };
    for (const auto& [field, value] : entries) {
        // The first -1 takes the length from the terminating zero, the second appends at the end
        // of the name, and the final 0 puts each entry into a component of its own.
        if (!X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0)) {
            fail(std::string("certificate name entry ") + field + "=" + value);
        }
    }
    return name;
}

// A random positive serial number of at most 20 octets: 20 random octets with
// the top bit cleared, so the DER integer needs no sign octet.
void set_random_serial(X509* cert) {
    // Clearing the top bit turns a first octet of 0xC3 into 0x43, which leaves 159 random bits.
    // Zero is not a positive serial, so that one value is drawn again; BN_bin2bn overwrites the
    // same number on each pass.
    unsigned char octets[kSerialOctets];
    BignumPtr serial(BN_new());
    if (!serial) fail("serial number");
    do {
        if (RAND_bytes(octets, sizeof octets) != 1) fail("random serial number");
        octets[0] &= 0x7F;
        if (!BN_bin2bn(octets, sizeof octets, serial.get())) fail("serial number");
    } while (BN_is_zero(serial.get()));
    // X509_get_serialNumber returns the certificate's own integer, so the conversion fills it in
    // place and there is no result to free.
    if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert))) fail("serial number");
}

// The binary form of an IP address literal (4 octets for IPv4, 16 for IPv6).
std::vector<unsigned char> parse_ip_address(const std::string& text) {
    // Only the literal itself: no IPv6 zone ("%eth0").
    auto octets = platform::ip_address_octets(text);
    // Thrown directly rather than through fail(), because this is an input error and not one from
    // OpenSSL; the trace stays empty and no trace line is logged.
    if (octets.empty()) throw GenerationError("'" + text + "' does not appear to be an IPv4 or IPv6 address");
    return octets;
}

// Appends one entry to the list, copying the data. Ownership moves in steps: the value belongs to
// this function until set0 hands it to the name, and the name belongs to its handle until the push
// succeeds.
void add_general_name(GENERAL_NAMES* names, int type, const unsigned char* data, std::size_t size) {
    GeneralNamePtr name(GENERAL_NAME_new());
    ASN1_STRING* value = type == GEN_DNS ? ASN1_IA5STRING_new() : ASN1_OCTET_STRING_new();
    if (!name || !value || !ASN1_STRING_set(value, data, static_cast<int>(size))) {
        // The value has no owning handle yet, so it is freed by hand before the throw;
        // ASN1_STRING_free accepts null.
        ASN1_STRING_free(value);
        fail("subject alternative name");
    }
    GENERAL_NAME_set0_value(name.get(), type, value);
    if (!sk_GENERAL_NAME_push(names, name.get())) fail("subject alternative name");
    // The list owns the entry from here on; without the release it would be freed twice.
    name.release();
}

// Subject Alternative Name, not critical: DNS:<address>, DNS:localhost, IP:<address>.
void add_subject_alt_name(X509* cert, const std::string& host_address) {
    // Parsed first, so an address that is not an IP literal stops the work before the list is
    // built.
    std::vector<unsigned char> ip = parse_ip_address(host_address);
    GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
    if (!names) fail("subject alternative name");
    const std::string localhost = "localhost";
    add_general_name(names.get(), GEN_DNS, reinterpret_cast<const unsigned char*>(host_address.data()),
                     host_address.size());
    add_general_name(names.get(), GEN_DNS, reinterpret_cast<const unsigned char*>(localhost.data()),
                     localhost.size());
    add_general_name(names.get(), GEN_IPADD, ip.data(), ip.size());
    // The list is encoded into the certificate, so the local one can be freed on return. With
    // X509V3_ADD_DEFAULT the call fails if the extension is already there.
    if (X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) {
        fail("subject alternative name extension");
    }
}

// Fills in every field and signs last, because the signature covers all the others; a field
// changed after X509_sign would invalidate it. The caller keeps its ownership of the key.
X509Ptr build_certificate(EVP_PKEY* key, const std::string& host_address) {
    NamePtr name = build_name(host_address);

    X509Ptr cert(X509_new());
    if (!cert || !X509_set_version(cert.get(), X509_VERSION_3)) fail("certificate");
    // Subject and issuer are the same name, as a self-signed certificate requires. Both setters
    // copy it.
    if (!X509_set_subject_name(cert.get(), name.get()) || !X509_set_issuer_name(cert.get(), name.get())) {
        fail("certificate name");
    }

    // One reading of the clock for both bounds of the validity period.
    std::time_t now = std::time(nullptr);
    set_random_serial(cert.get());
    // Offsets are in days from `now`: a certificate made at noon on 10 May is valid from noon on 9
    // May.
    if (!X509_time_adj_ex(X509_getm_notBefore(cert.get()), -kValidFromDaysBefore, 0, &now) ||
        !X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidForDays, 0, &now)) {
        fail("certificate validity");
    }
    if (!X509_set_pubkey(cert.get(), key)) fail("certificate public key");

    add_subject_alt_name(cert.get(), host_address);

    // X509_sign returns the signature size, 256 bytes for a 2048-bit key, and not a plain 1.
    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) fail("certificate signature");
    return cert;
}

std::string bio_contents(BIO* bio) {
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text must be copied before the BIO is
    // freed.
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificate_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("certificate PEM encoding");
    return bio_contents(bio.get());
}

// The traditional PKCS#1 form ("BEGIN RSA PRIVATE KEY"), not encrypted.
std::string private_key_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        fail("private key PEM encoding");
    }
    return bio_contents(bio.get());
}

// Replaces `target` as a whole; a failure leaves the previous file untouched.
void write_file_replacing(const fs::path& target, const std::string& data, unsigned mode) {
    if (const auto error = platform::replace_file_with_mode(target, data, mode)) {
        throw GenerationError("cannot write " + platform::utf8_text(target) + ": " + error->text);
    }
}

// A regular file (after following links) that this process can open for reading.
bool is_readable_file(const fs::path& path) {
    // With the error code overload, a path that cannot be examined counts as not readable instead
    // of throwing.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    return in.is_open();
}

// The first bytes of a file, up to `limit`; nothing when it cannot be opened.
std::optional<std::string> read_file_head(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data(limit, '\0');
    in.read(data.data(), static_cast<std::streamsize>(limit));
    if (in.bad()) return std::nullopt;
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

std::string colon_hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) text += ':';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

// A certificate file is a few kilobytes; a bigger one is no certificate of ours.
constexpr std::size_t kCertificateFileLimit = 1 << 20;

}  // namespace

bool CertificateManager::generate_certificate(const fs::path& cert_path, const fs::path& key_path,
                                              const std::string& host_address) {
    auto log = cert_log();
    log->info("인증서 생성 시작: {}, {}", platform::utf8_text(cert_path), platform::utf8_text(key_path));
    ERR_clear_error();
    try {
        PkeyPtr key = generate_rsa_key();
        X509Ptr cert = build_certificate(key.get(), host_address);
        std::string cert_text = certificate_pem(cert.get());
        std::string key_text = private_key_pem(key.get());
        write_file_replacing(cert_path, cert_text, 0644);
        write_file_replacing(key_path, key_text, 0600);
    } catch (const GenerationError& e) {
        log->error("인증서 생성 실패: {}", e.what());
        if (!e.trace.empty()) log->error("Trace: {}", e.trace);
        return false;
    } catch (const std::exception& e) {
        log->error("인증서 생성 실패: {}", e.what());
        return false;
    }
    log->info("✓ 인증서 생성 완료: {}, {}", platform::utf8_text(cert_path), platform::utf8_text(key_path));
    return true;
}

bool CertificateManager::validate_certificate_files(const fs::path& cert_path, const fs::path& key_path) {
    auto log = cert_log();
    std::error_code ec;
    if (!fs::exists(cert_path, ec)) {
        log->warn("인증서 파일이 존재하지 않음: {}", platform::utf8_text(cert_path));
        return false;
    }
    if (!fs::exists(key_path, ec)) {
        log->warn("개인 키 파일이 존재하지 않음: {}", platform::utf8_text(key_path));
        return false;
    }
    if (!is_readable_file(cert_path)) {
        log->warn("인증서 파일을 읽을 수 없음: {}", platform::utf8_text(cert_path));
        return false;
    }
    if (!is_readable_file(key_path)) {
        log->warn("개인 키 파일을 읽을 수 없음: {}", platform::utf8_text(key_path));
        return false;
    }
    log->info("✓ 인증서 파일 검증 완료");
    return true;
}

std::string certificate_fingerprint(const fs::path& cert_path) {
    const auto refuse = [&](const std::string& why) {
        cert_log()->warn("인증서 지문을 읽을 수 없음: {} ({})", platform::utf8_text(cert_path), why);
        return std::string();
    };
    try {
        const auto pem = read_file_head(cert_path, kCertificateFileLimit);
        if (!pem) return refuse("cannot open the file");
        ERR_clear_error();
        BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
        X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!cert) {
            const std::string errors = take_openssl_errors();
            return refuse(errors.empty() ? "no PEM certificate" : errors);
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (X509_digest(cert.get(), EVP_sha256(), digest, &size) != 1) return refuse(take_openssl_errors());
        return colon_hex(digest, size);
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
}

fs::path default_certificate_dir() {
    // Only composes the path; ensure_certificate creates the folder.
    return platform::roaming_appdata_dir() / "OrvalisScanUtility" / "certificates";
}

bool ensure_certificate(const fs::path& cert_dir, const fs::path& cert_file, const fs::path& key_file,
                        const std::function<std::string()>& address_provider) {
    auto log = cert_log();
    std::error_code ec;
    if (!fs::exists(cert_dir, ec)) {
        if (!fs::create_directories(cert_dir, ec) && ec) {
            log->error("Failed to create certificate directory: {}", ec.message());
            return false;
        }
        log->info("Certificate directory created: {}", platform::utf8_text(cert_dir));
    }

    if (CertificateManager::validate_certificate_files(cert_file, key_file)) {
        log->info("Using existing SSL certificate");
        return true;
    }

    log->info("Generating new SSL certificate");
    std::string address;
    try {
        address = address_provider ? address_provider() : std::string();
    } catch (const std::exception& e) {
        log->error("인증서 생성 실패: {}", e.what());
        return false;
    }
    return CertificateManager::generate_certificate(cert_file, key_file, address);
}

}  // namespace orvalis
