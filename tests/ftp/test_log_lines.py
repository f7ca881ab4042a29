"""Client text in the log, through the real program in headless mode: file
names, arguments and user names that carry control bytes reach the log
escaped, the same way over FTP, FTPS and SFTP, and no spelling of PASS puts a
password there."""

import ftplib
import os
import re
import socket
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import ftpcase  # noqa: E402
from ftpcase import FtpServerCase  # noqa: E402
from ftps_client import client_context  # noqa: E402  (ftpcase put tests/support on the path)
from ssh_wire import offer_unknown_kex  # noqa: E402  (ftpcase put tests/support on the path)

try:
    import paramiko
except ImportError:  # the SFTP cases need it; FTP and FTPS do not
    paramiko = None


def escaped(raw):
    """`raw` (bytes) as a log line shows it: control bytes (C0, DEL, C1) and
    bytes that are not UTF-8 as \\xNN (tab, CR and LF as \\t, \\r, \\n)."""
    out = []
    for ch in raw.decode("utf-8", errors="surrogateescape"):
        code = ord(ch)
        if ch in "\t\r\n":
            out.append({"\t": "\\t", "\r": "\\r", "\n": "\\n"}[ch])
        elif code < 0x20 or code == 0x7F:
            out.append("\\x%02X" % code)
        elif 0x80 <= code <= 0x9F:
            out.append("\\xC2\\x%02X" % code)
        elif 0xDC80 <= code <= 0xDCFF:  # an undecodable byte
            out.append("\\x%02X" % (code - 0xDC00))
        else:
            out.append(ch)
    return "".join(out)


# A log line may hold none of these: C0 controls (the line end is not part of
# a line here), DEL, C1 controls, and U+FFFD, which stands for bytes of the
# output that were not UTF-8.
RAW_CONTROL = re.compile("[\x00-\x1f\x7f\x80-\x9f\ufffd]")

# File names as an FTP client can send them (one command line holds no CR, LF
# or NUL, and the engine takes names in UTF-8 or CP949 only), each with the
# name the file gets on disk.
FTP_NAMES = [
    (b"esc\x1b[31mred.pdf", "esc\x1b[31mred.pdf"),
    (b"bell\x07.pdf", "bell\x07.pdf"),
    (b"tab\tname.pdf", "tab\tname.pdf"),
    (b"del\x7f.pdf", "del\x7f.pdf"),
    ("c1 csi\u009b2J nel\u0085.pdf".encode(), "c1 csi\u009b2J nel\u0085.pdf"),
    ("스캔\x1b[2K.pdf".encode("cp949"), "스캔\x1b[2K.pdf"),
]

# Any byte but "/" and NUL can be in an SFTP name.
SFTP_NAMES = [
    b"esc\x1b[31mred.pdf",
    b"cr\rlf\n2026-01-01 00:00:00 - INFO - forged.pdf",
    b"bell\x07tab\tdel\x7f.pdf",
    "c1 csi\u009b2J.pdf".encode(),
    b"not utf-8 \xff\xfe\xc3.pdf",
    "스캔".encode("cp949") + b".pdf",
]

BAD_USER = "printer\x1b[31m\x07"


class LogCheck:
    """Checks on the whole output of one run of the program."""

    def assertLogClean(self, out):
        for line in out.splitlines():
            self.assertIsNone(RAW_CONTROL.search(line), ascii(line))

    def assertLine(self, out, *parts):
        """Some line holds all of `parts`."""
        for line in out.splitlines():
            if all(p in line for p in parts):
                return
        self.fail("no log line with %r:\n%s" % (parts, out))


class FtpClientTextMixin(LogCheck):
    """Uploads and commands with control bytes in names and in user names."""

    def cut_upload(self, client, name):
        """Starts an upload of `name` and resets its data connection midway."""
        conn = client.transfercmd("STOR " + name)
        conn.sendall(b"x" * 50000)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        with self.assertRaises(ftplib.error_temp):  # 426: the transfer did not end normally
            client.voidresp()

    def test_control_bytes_in_client_text_reach_the_log_escaped(self):
        self.start()
        c = self.client()
        self.login(c)
        for raw, _ in FTP_NAMES:
            with self.subTest(name=raw):
                self.upload(c, raw.decode("latin-1"), b"%PDF " + raw)
        for raw, name in FTP_NAMES:
            with open(os.path.join(self.folder, name), "rb") as f:
                self.assertEqual(f.read(), b"%PDF " + raw)
        c.retrbinary("RETR esc\x1b[31mred.pdf", lambda _: None)
        c.retrlines("LIST esc\x1b[31mred.pdf", lambda _: None)
        with self.assertRaises(ftplib.error_perm):
            c.cwd("no\x1b[31mfolder")
        self.cut_upload(c, "cut\x1b[31m.bin")
        c.quit()

        other = self.client()
        try:
            other.login(BAD_USER, "wrong")
        except ftplib.error_perm:
            pass  # refused where the user name must match an account
        other.close()

        out = self.stop()
        self.assertLogClean(out)
        for _, name in FTP_NAMES:
            shown = escaped(name.encode())
            with self.subTest(logged=shown):
                self.assertNotEqual(shown, name)
                self.assertLine(out, self.command_line_prefix + "STOR " + shown)
                self.assertLine(out, "Received ", shown + " (", " bytes) from 127.0.0.1")
                self.assertLine(out, self.received_line + shown + ", Size: ")
        self.assertLine(out, "Sent ", "esc\\x1B[31mred.pdf (")
        self.assertLine(out, self.command_line_prefix + "LIST esc\\x1B[31mred.pdf")
        self.assertLine(out, self.command_line_prefix + "CWD no\\x1B[31mfolder")
        self.assertLine(out, "Incomplete upload ", "cut\\x1B[31m.bin (")
        self.assertLine(out, self.command_line_prefix + "USER printer\\x1B[31m\\x07")
        self.check_more_lines(out)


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
    received_line = "File received: "

    def client(self):
        c = ftplib.FTP(encoding="latin-1")
        c.connect("127.0.0.1", self.port, timeout=30)
        self.addCleanup(c.close)
        return c

    def prepare_data(self, client):
        pass


class FtpClientText(FtpCase, FtpClientTextMixin):
    # Anonymous mode: any user name logs in, one with control bytes too.
    ftp_settings = {"allow_anonymous": True}

    def login(self, client):
        client.login("scan\x1b]0;title\x07", "x")

    def check_more_lines(self, out):
        for user in ("scan\\x1B]0;title\\x07", "printer\\x1B[31m\\x07"):
            with self.subTest(user=user):
                self.assertLine(out, "Anonymous mode: accepting any credentials (" + user + "/*****) as anonymous")
                self.assertLine(out, "FTP login: " + user + " from 127.0.0.1")
                self.assertLine(out, "User " + user + " logged in from 127.0.0.1:")
                self.assertLine(out, "Disconnected 127.0.0.1:", " (user " + user + ")")
        self.assertLine(out, "Path conversion request: ", "esc\\x1B[31mred.pdf")
        self.assertLine(out, "Final path conversion: ", "esc\\x1B[31mred.pdf -> ", "esc\\x1B[31mred.pdf")
        self.assertLine(out, "STOR 명령 실행: ", "esc\\x1B[31mred.pdf (모드: ")
        self.assertLine(out, "수정된 파일 경로: ", "esc\\x1B[31mred.pdf")
        self.assertLine(out, "RETR 명령 실행: ", "esc\\x1B[31mred.pdf")
        self.assertLine(out, "LIST 명령 실행: ", "esc\\x1B[31mred.pdf")
        self.assertLine(out, "CWD 명령 실행: ", "no\\x1B[31mfolder")
        self.assertLine(out, "대상 경로: ", "no\\x1B[31mfolder")
        self.assertLine(out, "경로가 존재하지 않음: ", "no\\x1B[31mfolder")

    def test_drive_paths_and_new_folders_are_logged_escaped(self):
        self.start()
        c = self.client()
        c.login("scan", "x")
        self.upload(c, "C:/scan/\x1b[1mjob/a\x07.pdf", b"%PDF")
        c.quit()
        self.assertTrue(os.path.exists(os.path.join(self.folder, "\x1b[1mjob", "a\x07.pdf")))
        out = self.stop()
        self.assertLogClean(out)
        self.assertLine(out, "Fixed path conversion: C:/scan/\\x1B[1mjob/a\\x07.pdf -> ",
                        os.path.join("\\x1B[1mjob", "a\\x07.pdf"))
        self.assertLine(out, "폴더 생성됨: ", "\\x1B[1mjob")


class FtpPasswords(FtpCase, FtpPasswordMixin):
    user = "scanner"
    password = "s3cret!"
    ftp_settings = {"username": user, "password": password}


class FtpsCase(FtpServerCase):
    section = "ftps"
    started = re.compile(r"FTPS server started successfully on port (\d+)")
    command_line_prefix = "FTPS 명령: "
    received_line = "★★★ File received via FTPS: "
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


class FtpsClientText(FtpsCase, FtpClientTextMixin):
    def login(self, client):
        client.login(self.user, self.password)
        self.prepare_data(client)

    def check_more_lines(self, out):
        self.assertLine(out, "FTPS login successful: scan from 127.0.0.1 (TLS/SSL enabled)")
        self.assertLine(out, "FTPS login failed: printer\\x1B[31m\\x07 from 127.0.0.1")
        self.assertLine(out, "Failed login of user printer\\x1B[31m\\x07 from 127.0.0.1:")


class FtpsPasswords(FtpsCase, FtpPasswordMixin):
    pass


@unittest.skipIf(paramiko is None, "paramiko is not installed")
class SftpClientText(ftpcase.SftpServerCase, LogCheck):
    ftp_settings = {"username": "scanner", "password": "Scan-Pa55"}

    def transport(self):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        t = paramiko.Transport(sock)
        t.banner_timeout = 60
        self.addCleanup(t.close)
        return t

    def test_control_bytes_in_client_text_reach_the_log_escaped(self):
        self.start()
        t = self.transport()
        t.connect(username="scanner", password="Scan-Pa55")
        sftp = paramiko.SFTPClient.from_transport(t)
        for raw in SFTP_NAMES:
            with self.subTest(name=raw):
                with sftp.open(raw, "wb") as f:
                    f.write(b"%PDF " + raw)
                sftp.chmod(raw, 0o644)
        sftp.mkdir(b"dir\x1b[1m")
        sftp.listdir(b"dir\x1b[1m")
        sftp.rename(SFTP_NAMES[0], b"dir\x1b[1m/moved\x07.pdf")
        sftp.remove(b"dir\x1b[1m/moved\x07.pdf")
        sftp.rmdir(b"dir\x1b[1m")
        with self.assertRaises(IOError):
            sftp.open(b"C:/out\x1b[31m.pdf", "wb")
        t.close()
        for raw in SFTP_NAMES[1:]:
            with open(os.path.join(os.fsencode(self.folder), raw), "rb") as f:
                self.assertEqual(f.read(), b"%PDF " + raw)

        bad = self.transport()
        bad.start_client(timeout=60)
        with self.assertRaises(paramiko.AuthenticationException):
            bad.auth_password(BAD_USER, "x")
        bad.close()

        # An identification line and a key exchange offer that carry control
        # bytes: no method matches, and the error names what was offered.
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as sock:
            offer_unknown_kex(sock, b"SSH-2.0-Evil\x1b[31m\x07_1.0\r\n", [b"evil\x1b[31m-kex\x07"])
        self.server.wait_for("evil\\x1B[31m-kex\\x07", timeout=60)

        out = self.stop()
        self.assertLogClean(out)
        for raw in SFTP_NAMES:
            shown = escaped(raw)
            with self.subTest(logged=shown):
                self.assertLine(out, "파일 열기: ", shown)
                self.assertLine(out, "파일 열기 성공: " + shown)
                self.assertLine(out, "파일 속성 변경: ", shown)
        self.assertIn("\\r", escaped(SFTP_NAMES[1]))
        self.assertLine(out, "디렉토리 생성: ", "dir\\x1B[1m")
        self.assertLine(out, "폴더 목록 요청: ", "dir\\x1B[1m")
        self.assertLine(out, "파일 이름 변경: ", escaped(SFTP_NAMES[0]) + " -> ", "moved\\x07.pdf")
        self.assertLine(out, "파일 삭제: ", "moved\\x07.pdf")
        self.assertLine(out, "디렉토리 삭제: ", "dir\\x1B[1m")
        self.assertLine(out, "수신 폴더 밖의 경로 거부: C:/out\\x1B[31m.pdf")
        self.assertLine(out, "인증 실패: printer\\x1B[31m\\x07")
        for line in out.splitlines():
            self.assertFalse(line.startswith("2026-01-01 00:00:00"), line)


if __name__ == "__main__":
    ftpcase.main()
