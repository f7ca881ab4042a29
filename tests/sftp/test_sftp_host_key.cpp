// The host key's fingerprint as users compare it: the one ssh-keygen prints
// for the same key file (and for its public half), for the key files the
// server writes and for those ssh-keygen writes; nothing for a file that
// holds no RSA private key. Under wine, which cannot run ssh-keygen, only
// keys that it made on the build host are compared with it.

#include "sftp/host_key.h"

#include "../host/test_network_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace orvalis::sftp {
namespace {

using test::LogCapture;
using test::TempDir;

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A key file that ssh-keygen made, and the fingerprint it prints for it.
struct KeygenKey {
    fs::path file;
    std::string fingerprint;
};

#ifndef _WIN32
// Runs ssh-keygen with `args` and returns what it printed on standard output.
std::string run_ssh_keygen(const std::string& args) {
    const std::string command = std::string("'") + ORVALIS_SSH_KEYGEN + "' " + args + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The "SHA256:..." field of `ssh-keygen -lf` ("2048 SHA256:... comment (RSA)").
std::string keygen_fingerprint(const fs::path& key_file) {
    std::istringstream line(run_ssh_keygen("-l -E sha256 -f " + quoted(key_file)));
    std::string bits, fingerprint;
    line >> bits >> fingerprint;
    return fingerprint;
}

// A new key from ssh-keygen in `dir`, of the type and form `options` give.
KeygenKey keygen_key(const fs::path& dir, const std::string& name, const std::string& options) {
    const fs::path file = dir / name;
    run_ssh_keygen("-q -N '' -C test " + options + " -f " + quoted(file));
    return {file, keygen_fingerprint(file)};
}
#else
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Under wine the keys come from make_host_key_fixture.sh, which ssh-keygen
// ran on the build host with the same options; they are copied into `dir`.
KeygenKey keygen_key(const fs::path& dir, const std::string& name, const std::string&) {
    const fs::path fixture = testenv::path_of(ORVALIS_HOST_KEY_FIXTURE);
    for (const char* suffix : {"", ".pub"}) fs::copy_file(fixture / (name + suffix), dir / (name + suffix));
    std::string fingerprint = read_file(fixture / (name + ".fingerprint"));
    while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r')) fingerprint.pop_back();
    return {dir / name, fingerprint};
}
#endif

class HostKeyFingerprint : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(HostKeyFingerprint, IsTheOneSshKeygenPrintsForTheServersKeyFile) {
    std::string error;
    const auto key = HostKey::generate(error);
    ASSERT_TRUE(key) << error;
    const fs::path file = dir.path() / "sftp_host_key.pem";
    ASSERT_TRUE(key->save_file(file, error)) << error;

    const std::string fingerprint = host_key_file_fingerprint(file);
    EXPECT_TRUE(fingerprint.starts_with("SHA256:")) << fingerprint;
    EXPECT_EQ(fingerprint.size(), 7u + 43u) << "OpenSSH leaves the padding off: " << fingerprint;
    EXPECT_EQ(fingerprint, key->fingerprint());
#ifndef _WIN32
    EXPECT_EQ(fingerprint, keygen_fingerprint(file));

    // The public half alone, as a client's known_hosts holds it.
    const fs::path pub = dir.path() / "host.pub";
    write_file(pub, run_ssh_keygen("-y -f " + quoted(file)));
    EXPECT_EQ(fingerprint, keygen_fingerprint(pub));
#endif
}

TEST_F(HostKeyFingerprint, IsTheOneSshKeygenPrintsForItsOwnKeyFiles) {
    const std::pair<const char*, const char*> forms[] = {
        {"rsa-pkcs1", "-t rsa -b 2048 -m PEM"},
        {"rsa-pkcs8", "-t rsa -b 2048 -m PKCS8"},
        {"rsa-openssh", "-t rsa -b 3072"},
    };
    std::string previous;
    for (const auto& [name, options] : forms) {
        const auto [file, expected] = keygen_key(dir.path(), name, options);
        ASSERT_TRUE(expected.starts_with("SHA256:")) << name << ": ssh-keygen made no key";
        EXPECT_EQ(host_key_file_fingerprint(file), expected) << name;
        EXPECT_NE(expected, previous) << "each key its own fingerprint";
        previous = expected;
    }
}

TEST_F(HostKeyFingerprint, NothingForAFileWithoutAnRsaPrivateKey) {
    write_file(dir.path() / "empty.pem", "");
    write_file(dir.path() / "garbage.pem", "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n");
    keygen_key(dir.path(), "rsa-pkcs1", "-t rsa -b 2048 -m PEM");
    const fs::path ed25519 = keygen_key(dir.path(), "ed25519", "-t ed25519").file;
    const fs::path cases[] = {
        dir.path() / "missing.pem", dir.path() / "empty.pem", dir.path() / "garbage.pem",
        dir.path() / "rsa-pkcs1.pub",  // a public key: no private key in it
        ed25519,                       // a private key, but no RSA one
    };
    for (const auto& path : cases) {
        LogCapture logs("sftp_server");
        const std::string name = testenv::utf8(path.filename());
        EXPECT_EQ(host_key_file_fingerprint(path), "") << name;
        const auto records = logs.records();
        ASSERT_EQ(records.size(), 1u) << name;
        EXPECT_EQ(records[0].level, "WARNING");
        EXPECT_TRUE(records[0].text.starts_with("호스트 키 지문을 읽을 수 없음: ")) << records[0].text;
        EXPECT_NE(records[0].text.find(name), std::string::npos) << records[0].text;
    }
}

}  // namespace
}  // namespace orvalis::sftp
