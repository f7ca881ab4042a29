"""The FTPS server through headless mode with real TLS clients: explicit
(AUTH TLS) and implicit (TLS from the first byte) on the same port."""

import ftplib
import io
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import ftpcase  # noqa: E402
from ftpcase import FtpServerCase  # noqa: E402
from ftps_client import ImplicitFTP_TLS, client_context  # noqa: E402  (ftpcase put tests/support on the path)


class Ftps(FtpServerCase):
    section = "ftps"
    started = re.compile(r"FTPS server started successfully on port (\d+)")
    ftp_settings = {"username": "scan", "password": "pw 1234"}

    def explicit(self):
        c = ftplib.FTP_TLS(context=client_context())
        c.connect("127.0.0.1", self.port, timeout=30)
        self.addCleanup(c.close)
        return c

    def test_login_needs_tls_and_the_one_account(self):
        self.start()
        plain = ftplib.FTP()
        plain.connect("127.0.0.1", self.port, timeout=30)
        self.assertIn("Orvalis Printer Receiver FTPS Server (Implicit TLS/SSL Required)", plain.getwelcome())
        with self.assertRaises(ftplib.error_perm):
            plain.login("scan", "pw 1234")
        plain.close()

        for user, password in (("anonymous", "x@y"), ("scan", "wrong")):
            with self.subTest(user=user):
                c = self.explicit()
                with self.assertRaises(ftplib.error_perm):
                    c.login(user, password)
        c = self.explicit()
        c.login("scan", "pw 1234")
        c.quit()
        out = self.stop()
        self.assertIn("FTPS login successful: scan from 127.0.0.1 (TLS/SSL enabled)", out)
        self.assertIn("FTPS login failed: anonymous from 127.0.0.1", out)
        self.assertNotIn("pw 1234", out)

    def test_explicit_upload_needs_protected_data(self):
        self.start()
        c = self.explicit()
        c.login("scan", "pw 1234")
        with self.assertRaises(ftplib.error_perm):
            c.sendcmd("PASV")
        c.prot_p()
        payload = os.urandom(700000)
        c.storbinary("STOR report.pdf", io.BytesIO(payload))
        # No folders are made for uploads on this server.
        with self.assertRaises(ftplib.error_perm):
            c.storbinary("STOR missing/sub/x.pdf", io.BytesIO(b"x"))
        c.quit()
        with open(os.path.join(self.folder, "report.pdf"), "rb") as f:
            self.assertEqual(f.read(), payload)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "missing")))
        out = self.stop()
        self.assertIn(f"★★★ File received via FTPS: report.pdf, Size: {len(payload)} bytes, From: 127.0.0.1 ★★★", out)

    def test_implicit_client_uploads_without_prot(self):
        self.start()
        c = ImplicitFTP_TLS(context=client_context())
        c.offer_session = True
        c.connect("127.0.0.1", self.port)
        self.assertIn("Orvalis Printer Receiver FTPS Server", c.getwelcome())
        c.login("scan", "pw 1234")
        c.storbinary("STOR implicit.pdf", io.BytesIO(b"%PDF-1.4 implicit"))
        c.quit()
        with open(os.path.join(self.folder, "implicit.pdf"), "rb") as f:
            self.assertEqual(f.read(), b"%PDF-1.4 implicit")
        self.stop()

    def test_curl_both_forms(self):
        self.start()
        src = os.path.join(self.env.tmp, "curl.pdf")
        with open(src, "wb") as f:
            f.write(os.urandom(300000))
        base = ["curl", "-s", "-S", "-k", "--max-time", "60", "--user", "scan:pw 1234", "-T", src]
        subprocess.run(base + [f"ftps://127.0.0.1:{self.port}/implicit.pdf"], check=True)
        subprocess.run(base + ["--ssl-reqd", f"ftp://127.0.0.1:{self.port}/explicit.pdf"], check=True)
        for name in ("implicit.pdf", "explicit.pdf"):
            with open(src, "rb") as a, open(os.path.join(self.folder, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.stop()

    def test_certificate_made_for_the_lan_address_and_kept(self):
        self.start()
        out = self.stop()
        cert_dir = os.path.join(self.env.home, ".local", "share", "OrvalisScanUtility", "certificates")
        cert = os.path.join(cert_dir, "server.crt")
        self.assertIn("Generating new SSL certificate", out)
        text = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-subject", "-issuer"],
                              check=True, capture_output=True, text=True).stdout
        self.assertRegex(text, r"subject=C = KR, ST = Seoul, L = Office, O = OrvalisReceiver, CN = [\d.]+")
        self.assertEqual(os.stat(os.path.join(cert_dir, "server.key")).st_mode & 0o077, 0)
        self.start()
        self.assertIn("Using existing SSL certificate", self.stop())


class FtpsRefusals(FtpServerCase):
    section = "ftps"
    started = re.compile(r"FTPS server started successfully on port (\d+)")

    def test_empty_password_refused(self):
        self.write_settings({"ftps": {"port": 0, "folder": self.folder, "username": "scan", "password": ""}})
        p = ftpcase.Program([ftpcase.exe(), "--headless", "--server", "ftps"], self.env.environ())
        self.assertNotEqual(p.wait(timeout=120), 0)
        self.assertIn("FTPS 서버 시작 실패: 사용자명(scan)과 비밀번호가 필요합니다", p.output())
        self.assertNotIn("started successfully", p.output())


if __name__ == "__main__":
    ftpcase.main()
