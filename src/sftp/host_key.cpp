/*
 * Makes an RSA host key with libssh, either new or from a file, and holds it for saving,
 * fingerprinting and copying. generate() and load_file() hand the native key to a HostKey, whose
 * destructor frees it. Failures come back as a null pointer, false or an empty string;
 * host_key_file_fingerprint() turns those of loading and hashing into a log warning.
 */
#include "sftp/host_key.h"

#include "log/logger.h"
#include "platform/files.h"
#include "platform/utf8_path.h"

#include <libssh/libssh.h>

#include <fstream>
#include <sstream>

namespace orvalis::sftp {

HostKey::~HostKey() { ssh_key_free(key_); }

std::shared_ptr<HostKey> HostKey::generate(std::string& error) {
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_RSA, kRsaBits, &key) != SSH_OK || key == nullptr) {
        error = "RSA key generation failed";
        return nullptr;
    }
    // The constructor is private, so std::make_shared cannot be used; from here the HostKey frees
    // the key.
    return std::shared_ptr<HostKey>(new HostKey(key));
}

std::shared_ptr<HostKey> HostKey::load_file(const std::filesystem::path& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + platform::utf8_text(path);
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(text.str().c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK ||
        key == nullptr) {
        error = "not a readable private key: " + platform::utf8_text(path);
        return nullptr;
    }
    // The import accepts other key types too, so the type is checked. No HostKey owns the key yet,
    // so it must be freed by hand.
    if (ssh_key_type(key) != SSH_KEYTYPE_RSA || !ssh_key_is_private(key)) {
        ssh_key_free(key);
        error = "not an RSA private key: " + platform::utf8_text(path);
        return nullptr;
    }
    return std::shared_ptr<HostKey>(new HostKey(key));
}

bool HostKey::save_file(const std::filesystem::path& path, std::string& error) const {
    char* pem = nullptr;
    if (ssh_pki_export_privkey_base64(key_, nullptr, nullptr, nullptr, &pem) != SSH_OK || pem == nullptr) {
        error = "cannot export the key";
        return false;
    }
    std::string content(pem);
    // libssh allocated this text, so its own function frees it, once the copy is made.
    ssh_string_free_char(pem);
    // Readable by the owner only from the first moment, flushed, and renamed
    // over an older key.
    if (const auto failed = platform::replace_file_with_mode(path, content, 0600)) {
        error = failed->text;
        return false;
    }
    return true;
}

std::string HostKey::fingerprint() const {
    ssh_key pub = nullptr;
    // Clients see only the public key, so its hash is what they can compare.
    if (ssh_pki_export_privkey_to_pubkey(key_, &pub) != SSH_OK) return {};
    unsigned char* hash = nullptr;
    size_t hlen = 0;
    std::string out;
    if (ssh_get_publickey_hash(pub, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) == SSH_OK) {
        char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
        if (text) {
            out = text;
            ssh_string_free_char(text);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(pub);
    return out;
}

// Null when libssh cannot copy the key, so callers must check.
ssh_key_struct* HostKey::duplicate_native() const { return ssh_key_dup(key_); }

std::string host_key_file_fingerprint(const std::filesystem::path& key_file) {
    std::string error;
    try {
        if (const auto key = HostKey::load_file(key_file, error)) {
            std::string text = key->fingerprint();
            if (!text.empty()) return text;
            // fingerprint() gives no reason for an empty result, so the log text is set here.
            error = "no fingerprint for the key in " + platform::utf8_text(key_file);
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    get_logger("sftp_server")->warn("호스트 키 지문을 읽을 수 없음: {}", error);
    return {};
}

}  // namespace orvalis::sftp
