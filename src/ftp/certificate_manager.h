#pragma once

// The FTPS server's self-signed certificate: an RSA 2048 key and an X.509 v3
// certificate for the PC's LAN address, made the first time the server needs
// one and reused from then on. Logs through the logger "ftps_server".

#include <filesystem>
#include <functional>
#include <string>

namespace orvalis {

// File names of the pair inside the certificate folder.
inline constexpr const char* kCertificateFileName = "server.crt";
inline constexpr const char* kPrivateKeyFileName = "server.key";

class CertificateManager {
public:
    // Writes a new key and a self-signed certificate for `host_address` (an
    // IP address literal; anything else fails): the certificate in PEM to
    // `cert_path`, then the key unencrypted in PEM (PKCS#1, "BEGIN RSA PRIVATE
    // KEY") to `key_path` with mode 0600. Each file is replaced as a whole,
    // so a failure leaves whatever was there before. True when both files
    // were written.
    static bool generate_certificate(const std::filesystem::path& cert_path, const std::filesystem::path& key_path,
                                     const std::string& host_address);

    // True when both files exist and are readable. Their contents are not
    // examined: a mismatched or expired pair passes.
    static bool validate_certificate_files(const std::filesystem::path& cert_path,
                                           const std::filesystem::path& key_path);
};

// The SHA-256 fingerprint of the first certificate in a PEM file, as
// `openssl x509 -noout -fingerprint -sha256` prints it: upper-case hex pairs
// joined by colons ("AB:CD:..."), over the certificate's DER encoding. Empty,
// with a warning in the log, when the file cannot be read or holds no
// certificate; never throws.
std::string certificate_fingerprint(const std::filesystem::path& cert_path);

// The folder that holds "server.crt" and "server.key": a writable, lasting
// place in the roaming application-data folder (the installed program's own
// folder may be read-only), <roaming appdata>/OrvalisScanUtility/certificates.
std::filesystem::path default_certificate_dir();

// Makes sure a usable pair is in place: creates `cert_dir` when missing,
// reuses the pair when both files are readable, and otherwise generates a new
// one for the address that `address_provider` gives at that moment. True when
// a pair is in place.
bool ensure_certificate(const std::filesystem::path& cert_dir, const std::filesystem::path& cert_file,
                        const std::filesystem::path& key_file, const std::function<std::string()>& address_provider);

}  // namespace orvalis
