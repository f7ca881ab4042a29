"""Client text in the log, through the real program in headless mode: no
spelling of PASS puts a password there."""

import ftplib
import os
import re
import ssl
import sys

sys.path.insert(0, os.path.dirname(__file__))
import ftpcase  # noqa: E402
from ftpcase import FtpServerCase  # noqa: E402


class LogCheck:
    """Checks on the whole output of one run of the program."""

    def assertLine(self, out, *parts):
        """Some line holds all of `parts`."""
        for line in out.splitlines():
            if all(p in line for p in parts):
                return
        self.fail("no log line with %r:\n%s" % (parts, out))


# Spellings of PASS a client may send, with the password each carries.
PASS_LINES = [
    ("PASS Hunter2a", "Hunter2a"),
    ("PASS\tHunter2b", "Hunter2b"),
    ("PASSHunter2c", "Hunter2c"),
    ("pass Hunter2d", "Hunter2d"),
    ("PaSs Hunter2e  ", "Hunter2e"),
    ("PASS  two spaces", "two spaces"),
    ("PASS", None),
]


class FtpPasswordMixin(LogCheck):
    """PASS lines however spelled, and a login whose PASS is followed by a tab."""

    def test_no_spelling_of_pass_reaches_the_log(self):
        self.start()
        for line, _ in PASS_LINES:
            with self.subTest(line=line):
                c = self.client()
                c.sendcmd("USER " + self.user)
                with self.assertRaises(ftplib.error_perm):  # 530, or 500 for PASSHunter2c
                    c.sendcmd(line)
                c.close()
        out = self.stop()
        passwords = [p.lower() for _, p in PASS_LINES if p]
        for logged in out.splitlines():
            for password in passwords:
                self.assertNotIn(password, logged.lower())
        self.assertEqual(len(re.findall(re.escape(self.command_line_prefix) + r"PASS \**$", out, re.M)),
                         len(PASS_LINES), out)
        self.assertLine(out, self.command_line_prefix + "PASS ********")

    def test_a_tab_after_pass_still_logs_in(self):
        self.start()
        c = self.client()
        c.sendcmd("USER " + self.user)
        self.assertTrue(c.sendcmd("PASS\t" + self.password).startswith("230"))
        self.prepare_data(c)
        self.upload(c, "tab-login.pdf", b"%PDF tab")
        c.quit()
        with open(os.path.join(self.folder, "tab-login.pdf"), "rb") as f:
            self.assertEqual(f.read(), b"%PDF tab")
        out = self.stop()
        self.assertNotIn(self.password, out)
        self.assertLine(out, self.command_line_prefix + "PASS " + "*" * len(self.password))


class FtpCase(FtpServerCase):
    command_line_prefix = "FTP 명령 실행: "

    def client(self):
        c = ftplib.FTP(encoding="latin-1")
        c.connect("127.0.0.1", self.port, timeout=30)
        self.addCleanup(c.close)
        return c

    def prepare_data(self, client):
        pass


class FtpPasswords(FtpCase, FtpPasswordMixin):
    user = "scanner"
    password = "s3cret!"
    ftp_settings = {"username": user, "password": password}


def client_context():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


class FtpsCase(FtpServerCase):
    section = "ftps"
    started = re.compile(r"FTPS server started successfully on port (\d+)")
    command_line_prefix = "FTPS 명령: "
    user = "scan"
    password = "pw 1234"
    ftp_settings = {"username": user, "password": password}

    def client(self):
        c = ftplib.FTP_TLS(context=client_context(), encoding="latin-1")
        c.connect("127.0.0.1", self.port, timeout=30)
        self.addCleanup(c.close)
        c.auth()
        return c

    def prepare_data(self, client):
        client.prot_p()


class FtpsPasswords(FtpsCase, FtpPasswordMixin):
    pass


if __name__ == "__main__":
    ftpcase.main()
