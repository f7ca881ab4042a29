#include "data_protection.h"

#include "files.h"
#include "local_time.h"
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

// What reading the key file gave: a key, no file, a file that is damaged,
// or a passing failure (out of descriptors or memory) that says nothing
// about the file.
struct KeyRead {
    enum class State { usable, missing, damaged, unavailable } state;
    Key key{};
};

KeyRead read_key(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        switch (errno) {
            case ENOENT: return {KeyRead::State::missing};
            case EMFILE:
            case ENFILE:
            case ENOMEM:
            case EINTR: return {KeyRead::State::unavailable};
            default: return {KeyRead::State::damaged};  // a link, no permission, ...
        }
    }
    KeyRead result{KeyRead::State::damaged};
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read_exact(fd, result.key.data(), result.key.size()))
        result.state = KeyRead::State::usable;
    ::close(fd);
    return result;
}

std::optional<Key> load_key() {
    KeyRead read = read_key(key_file());
    if (read.state != KeyRead::State::usable) return std::nullopt;
    return read.key;
}

// Creates the key file with mode 0600 from the start; when another process
// created it first, its key is used.
std::optional<Key> load_or_create_key() {
    if (auto key = load_key()) return key;
    std::error_code ec;
    fs::create_directories(user_settings_dir(), ec);
    remove_stray_temporaries(key_file());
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

// "<key file>.broken-<local time>", with a number added when a copy of
// that second exists already.
fs::path broken_copy_name() {
    fs::path base = key_file();
    base += ".broken-" + local_time_text("%Y%m%d-%H%M%S");
    fs::path name = base;
    std::error_code ec;
    for (int n = 2; fs::symlink_status(name, ec).type() != fs::file_type::not_found && n < 1000; ++n) {
        name = base;
        name += "-" + std::to_string(n);
    }
    return name;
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

bool protection_key_damaged() { return read_key(key_file()).state == KeyRead::State::damaged; }

std::optional<fs::path> set_aside_damaged_key() {
    if (!protection_key_damaged()) return std::nullopt;
    const fs::path copy = broken_copy_name();
    if (::rename(key_file().c_str(), copy.c_str()) != 0) return std::nullopt;
    struct stat st {};
    // It may hold key material: private like the key itself.
    if (::lstat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(copy.c_str(), 0600);
    // Another process may have set the damaged file aside and made a new key
    // between the check and the rename: a key moved here goes back, unless
    // yet another key exists by now.
    if (read_key(copy).state == KeyRead::State::usable && ::link(copy.c_str(), key_file().c_str()) == 0) {
        ::unlink(copy.c_str());
        return std::nullopt;
    }
    return copy;
}

}  // namespace orvalis::platform
