#include "data_protection.h"

#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace orvalis::platform {
namespace {

// Blob layout: version byte, 12-byte nonce, ciphertext, 16-byte tag.
constexpr unsigned char kVersion = 1;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
using Key = std::array<unsigned char, kKeySize>;

fs::path key_file() { return user_settings_dir() / "secret.key"; }

bool read_exact(int fd, unsigned char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, out + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

std::optional<Key> load_key() {
    int fd = ::open(key_file().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    Key key{};
    bool ok = read_exact(fd, key.data(), key.size());
    ::close(fd);
    if (!ok) return std::nullopt;
    return key;
}

// Creates the key file with mode 0600 from the start; when another process
// created it first, its key is used.
std::optional<Key> load_or_create_key() {
    if (auto key = load_key()) return key;
    std::error_code ec;
    fs::create_directories(user_settings_dir(), ec);
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
    fs::path tmp = key_file();
    unsigned char salt[8];
    RAND_bytes(salt, sizeof salt);
    char hex[17];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", salt[i]);
    tmp += ".tmp" + std::to_string(::getpid()) + "-" + hex;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // link() fails when the key file already exists, so a key in use is never replaced.
    if (ok && ::link(tmp.c_str(), key_file().c_str()) != 0) ok = false;
    ::unlink(tmp.c_str());
    if (ok) return key;
    return load_key();
}

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

std::optional<std::string> protect_data(std::string_view plain) {
    auto key = load_or_create_key();
    if (!key) return std::nullopt;
    std::string blob(1 + kNonceSize + plain.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    out[0] = kVersion;
    unsigned char* nonce = out + 1;
    unsigned char* cipher = nonce + kNonceSize;
    unsigned char* tag = cipher + plain.size();
    if (RAND_bytes(nonce, kNonceSize) != 1) return std::nullopt;

    std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1) return std::nullopt;
    // The version byte is authenticated too, so it cannot be altered.
    if (EVP_EncryptUpdate(ctx.get(), nullptr, &len, out, 1) != 1) return std::nullopt;
    if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                            static_cast<int>(plain.size())) != 1)
        return std::nullopt;
    if (EVP_EncryptFinal_ex(ctx.get(), cipher + plain.size(), &len) != 1) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) return std::nullopt;
    return blob;
}

std::optional<std::string> unprotect_data(std::string_view blob) {
    if (blob.size() < 1 + kNonceSize + kTagSize) return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
    if (in[0] != kVersion) return std::nullopt;
    auto key = load_key();
    if (!key) return std::nullopt;
    const unsigned char* nonce = in + 1;
    const unsigned char* cipher = nonce + kNonceSize;
    std::size_t cipher_len = blob.size() - 1 - kNonceSize - kTagSize;
    std::array<unsigned char, kTagSize> tag{};
    std::copy_n(cipher + cipher_len, kTagSize, tag.begin());

    std::string plain(cipher_len, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1) return std::nullopt;
    if (EVP_DecryptUpdate(ctx.get(), nullptr, &len, in, 1) != 1) return std::nullopt;
    if (cipher_len > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                                            static_cast<int>(cipher_len)) != 1)
        return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) return std::nullopt;
    unsigned char final_block[16];
    if (EVP_DecryptFinal_ex(ctx.get(), final_block, &len) != 1) return std::nullopt;  // tag mismatch
    return plain;
}

}  // namespace orvalis::platform
