#pragma once

// The SSH host key: an RSA private key kept in memory, loaded from and saved
// to a PEM file. Wraps libssh's key object; immutable once made, so one
// instance is shared by every client thread of a server run.

#include <filesystem>
#include <memory>
#include <string>

struct ssh_key_struct;

namespace orvalis::sftp {

class HostKey {
public:
    static constexpr int kRsaBits = 2048;

    ~HostKey();
    HostKey(const HostKey&) = delete;
    HostKey& operator=(const HostKey&) = delete;

    // A new RSA key of kRsaBits bits; nullptr with `error` set on failure.
    static std::shared_ptr<HostKey> generate(std::string& error);
    // The RSA private key of a PEM file; nullptr with `error` set when the
    // file cannot be read or holds no RSA private key.
    static std::shared_ptr<HostKey> load_file(const std::filesystem::path& path, std::string& error);
    // Writes the key as unencrypted PEM, readable by the owner only.
    bool save_file(const std::filesystem::path& path, std::string& error) const;

    // "SHA256:..." as OpenSSH prints host key fingerprints.
    std::string fingerprint() const;

    // A new libssh key object with the same key; the caller owns it.
    ssh_key_struct* duplicate_native() const;

private:
    explicit HostKey(ssh_key_struct* key) : key_(key) {}
    ssh_key_struct* key_;
};

// The fingerprint of the host key in a key file, as `ssh-keygen -lf` prints
// it and as SSH clients show it at the first connection: "SHA256:" and the
// unpadded base64 of the SHA-256 of the public key blob. Empty, with a
// warning in the log ("sftp_server"), when the file cannot be read or holds
// no RSA private key; never throws.
std::string host_key_file_fingerprint(const std::filesystem::path& key_file);

}  // namespace orvalis::sftp
