"""Other real clients: OpenSSH's sftp, curl (libssh2), and a client limited
to the old algorithms that scanners' embedded clients still use."""

import os
import shutil
import socket
import subprocess
import sys
import unittest

import paramiko

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ssh_wire import offer_unknown_kex  # noqa: E402
from sftp_harness import (PASSWORD, USER, WAIT, OpenSSH, Server, SharedServerCase, TempHome, connect,  # noqa: E402
                          sha256_file, write_random_file)


class OpenSSHClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("sftp") is None:
            raise unittest.SkipTest("OpenSSH sftp not installed")
        cls.home = TempHome()
        cls.server = Server(cls.home)
        cls.client = OpenSSH(cls.home, cls.server.port)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.home.cleanup()

    def test_put_get_and_listing(self):
        source = os.path.join(self.home.root, "openssh.bin")
        digest = write_random_file(source, 100 * 1024 * 1024 + 12345)
        back = os.path.join(self.home.root, "openssh-back.bin")
        result = self.client.run(["mkdir incoming", "cd incoming", "put %s scan.bin" % source, "ls -l",
                                  "get scan.bin %s" % back, "pwd"], extra=["-v"])
        self.assertEqual(sha256_file(os.path.join(self.server.folder, "incoming", "scan.bin")), digest)
        self.assertEqual(sha256_file(back), digest)
        self.assertIn("scan.bin", result.stdout)
        self.assertIn("Remote working directory: /incoming", result.stdout)
        # A modern client still negotiates modern algorithms.
        self.assertIn("kex: algorithm: curve25519-sha256", result.stderr)

    def test_korean_names_keep_their_name(self):
        # A Korean folder and file, made and uploaded by OpenSSH, are on disk
        # and listed under exactly those names.
        source = os.path.join(self.home.root, "korean-source.pdf")
        digest = write_random_file(source, 70000)
        result = self.client.run(['mkdir "스캔 문서"', 'put %s "스캔 문서/견적서_5월.pdf"' % source, 'ls "스캔 문서"'])
        self.assertEqual(os.listdir(os.path.join(self.server.folder, "스캔 문서")), ["견적서_5월.pdf"])
        self.assertEqual(sha256_file(os.path.join(self.server.folder, "스캔 문서", "견적서_5월.pdf")), digest)
        self.assertIn("견적서_5월.pdf", result.stdout)

    def test_rename_onto_an_existing_name_fails(self):
        for name, data in (("first.txt", b"first"), ("second.txt", b"second")):
            with open(os.path.join(self.server.folder, name), "wb") as f:
                f.write(data)
        result = self.client.run(["rename first.txt second.txt"], check=False)
        self.assertNotEqual(result.returncode, 0)
        with open(os.path.join(self.server.folder, "second.txt"), "rb") as f:
            self.assertEqual(f.read(), b"second")
        self.assertTrue(os.path.exists(os.path.join(self.server.folder, "first.txt")))

    def test_wrong_password_is_refused(self):
        client = OpenSSH(self.home, self.server.port, password="not-the-password")
        result = client.run(["pwd"], check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("Permission denied", result.stderr)


class CurlClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("curl") is None:
            raise unittest.SkipTest("curl not installed")
        protocols = subprocess.run(["curl", "--version"], capture_output=True, text=True).stdout
        if " sftp" not in protocols:
            raise unittest.SkipTest("curl without sftp")
        cls.home = TempHome()
        cls.server = Server(cls.home)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.home.cleanup()

    def curl(self, *args):
        return subprocess.run(["curl", "--silent", "--show-error", "--insecure", "--user", "%s:%s" % (USER, PASSWORD)]
                              + list(args), env=self.home.env, capture_output=True, timeout=300)

    def test_upload_and_download(self):
        source = os.path.join(self.home.root, "curl.bin")
        digest = write_random_file(source, 3 * 1024 * 1024 + 7)
        url = "sftp://127.0.0.1:%d/curl/dir/curl.bin" % self.server.port
        result = self.curl("--ftp-create-dirs", "-T", source, url)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sha256_file(os.path.join(self.server.folder, "curl", "dir", "curl.bin")), digest)
        back = os.path.join(self.home.root, "curl-back.bin")
        result = self.curl("-o", back, url)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sha256_file(back), digest)


class LegacyAlgorithmTest(SharedServerCase):
    """Clients that offer nothing newer than these still connect."""

    def only(self, kind, keep):
        options = getattr(paramiko.Transport, "_preferred_" + kind)
        return [name for name in options if name not in keep]

    def test_old_algorithm_sets_connect(self):
        cases = [
            ("ssh-rsa and group14-sha1", {"keys": ["ssh-rsa"], "kex": ["diffie-hellman-group14-sha1"]}),
            ("group-exchange-sha1", {"keys": ["ssh-rsa"], "kex": ["diffie-hellman-group-exchange-sha1"]}),
            ("group1-sha1, aes128-cbc, hmac-sha1",
             {"keys": ["ssh-rsa"], "kex": ["diffie-hellman-group1-sha1"], "ciphers": ["aes128-cbc"],
              "macs": ["hmac-sha1"]}),
            ("aes256-cbc", {"ciphers": ["aes256-cbc"], "macs": ["hmac-sha1"]}),
        ]
        for name, allowed in cases:
            with self.subTest(case=name):
                disabled = {kind: self.only(kind, keep) for kind, keep in allowed.items()}
                transport, sftp = connect(self.server.port, disabled_algorithms=disabled)
                try:
                    with sftp.open("legacy.txt", "wb") as f:
                        f.write(name.encode())
                    with open(os.path.join(self.server.folder, "legacy.txt"), "rb") as f:
                        self.assertEqual(f.read(), name.encode())
                    if "ciphers" in allowed:
                        self.assertEqual(transport.remote_cipher, allowed["ciphers"][0])
                    if "keys" in allowed:
                        self.assertEqual(transport.host_key_type, "ssh-rsa")
                finally:
                    transport.close()

    def test_no_common_algorithm_is_logged_with_the_client_offer(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=WAIT) as sock:
            # An identification line and a KEXINIT naming only an unknown
            # key exchange method.
            offer_unknown_kex(sock, b"SSH-2.0-Legacy_1.0\r\n", [b"unknown-kex@example.com"])
        self.server.wait_for_log("unknown-kex@example.com")


if __name__ == "__main__":
    unittest.main()
