"""What happens to the devices, in the headless program's log: every kind of
activity event a server reports is one INFO line under the logger
"activity", with the server, the device's address and the sentence the
activity window shows, made by real clients against the real program. Each
case comes from an address of its own (127.0.0.x), so a line proves it names
the device that did it. No password reaches any line.

Not covered: the data connection that never comes. The server waits 60 s
for it, a limit no setting shortens."""

import ftplib
import io
import os
import re
import socket
import ssl
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import ftpcase  # noqa: E402
from ftpcase import FtpServerCase  # noqa: E402
from ftps_client import client_context  # noqa: E402  (ftpcase put tests/support on the path)

try:
    import paramiko
except ImportError:  # the SFTP cases need it; FTP and FTPS do not
    paramiko = None

MARKS = {"ftp": "🟦 FTP", "ftps": "🟩 FTPS", "sftp": "🟨 SFTP"}
# A record of the activity logger, as the console shows it.
RECORD = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - INFO - activity - (.*)$")

# Passwords the clients send, right and wrong: none may be in the log.
WRONG = "Wr0ng-Pa55"


class ActivityLogCase(FtpServerCase):
    """One run of the program; the cases of a table, each from its own
    address, then the checks on the whole output."""

    def record(self, address, sentence):
        """The start of the activity record of `address` (None: the
        server's own) whose sentence begins with `sentence`."""
        return "- INFO - activity - " + MARKS[self.section] + (" " + address if address else "") + ": " + sentence

    def run_cases(self, cases):
        """Runs each (name, address, action, sentences) case, the action
        given the address, and waits for its records. Then stops the server
        and checks the server's own records and every line for passwords."""
        self.start()
        for name, address, action, sentences in cases:
            with self.subTest(case=name):
                action(address)
                for sentence in sentences:
                    self.assertTrue(RECORD.match(self.server.wait_for(self.record(address, sentence), timeout=60)))
        out = self.stop()
        for sentence in ("서버 시작됨 (포트 %d)" % self.port, "서버 중지됨"):
            self.assertIn(self.record(None, sentence), out)
        for line in out.splitlines():
            for password in (self.password, WRONG):
                self.assertNotIn(password, line)
        return out

    def source(self, address):
        """A TCP connection to the server from `address`."""
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=30, source_address=(address, 0))
        self.addCleanup(sock.close)
        return sock

    def connections(self, address, count):
        """`count` connections from `address`, each having read the
        server's first bytes (its greeting, or the close of a refusal)."""
        for _ in range(count):
            self.source(address).recv(512)

    def held_back(self, address):
        """Five failed logins, then the right password: refused unchecked."""
        for _ in range(5):
            self.refused_login(self.user, WRONG)(address)
        self.refused_login(self.user, self.password)(address)

    def account_cases(self, first):
        """The cases of one account, from 127.0.0.`first` on."""
        address = ["127.0.0.%d" % (first + i) for i in range(6)]
        return [
            ("login", address[0], self.login_and_leave,
             ["연결됨", "로그인 성공 (사용자 이름: %s)" % self.user, "연결 종료"]),
            ("wrong password", address[1], self.refused_login(self.user, WRONG),
             ["로그인 거부: 비밀번호가 틀립니다 (사용자 이름: %s)" % self.user]),
            ("unknown user", address[2], self.refused_login("nobody", WRONG),
             ["로그인 거부: 사용자 이름이 틀립니다 (사용자 이름: nobody)"]),
            ("held back", address[3], self.held_back, ["로그인 거부: 실패가 너무 많아 "]),
            ("file received", address[4], self.receive, ["파일 받음: scan.pdf (68.4 KB, "]),
            ("upload cut", address[5], self.cut_upload,
             ["업로드가 끊김: cut.pdf (4.9 KB 받음) — 받은 부분은 cut.pdf.part 로 남음"]),
        ]


class FtpFamily(ActivityLogCase):
    """Cases the FTP and FTPS servers share (the same engine)."""

    tls = False

    def ftp(self, address):
        """A client connected from `address` (FTPS: its control connection protected)."""
        c = ftplib.FTP_TLS(context=client_context()) if self.tls else ftplib.FTP()
        c.connect("127.0.0.1", self.port, timeout=30, source_address=(address, 0))
        self.addCleanup(c.close)
        if self.tls:
            c.auth()
        return c

    def refused_login(self, user, password):
        def action(address):
            c = self.ftp(address)
            with self.assertRaises(ftplib.error_perm):
                c.login(user, password)
            c.close()
        return action

    def logged_in(self, address):
        c = self.ftp(address)
        c.login(self.user, self.password)
        if self.tls:
            c.prot_p()
        return c

    def login_and_leave(self, address):
        self.logged_in(address).quit()

    def receive(self, address):
        c = self.logged_in(address)
        c.storbinary("STOR scan.pdf", io.BytesIO(b"%PDF" + b"x" * 70000))
        c.quit()

    def cut_upload(self, address):
        c = self.logged_in(address)
        conn = c.transfercmd("STOR cut.pdf")
        conn.sendall(b"x" * 5000)
        # Until the server has the 5000 bytes (STAT is answered during a
        # transfer): what stays is known.
        while True:
            c.putcmd("STAT")
            if "Receiving /cut.pdf: 5000 bytes" in c.getmultiline():
                break
        # A reset, not an orderly end: the upload breaks off.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        with self.assertRaises(ftplib.error_temp):  # 426
            c.voidresp()
        c.quit()

    def path_outside(self, address):
        c = self.logged_in(address)
        with self.assertRaises(ftplib.error_perm):
            c.storbinary("STOR C:/a/../../outside/x.pdf", io.BytesIO(b"x"))
        c.quit()

    def common_cases(self):
        return self.account_cases(11) + [
            ("path outside", "127.0.0.17", self.path_outside,
             ["경로 거부: 받는 폴더 밖입니다 (C:/a/../../outside/x.pdf)"]),
            ("sixth connection", "127.0.0.18", lambda address: self.connections(address, 6),
             ["연결 거부: 이 장치의 연결이 너무 많습니다 (최대 5개)"]),
        ]


class FtpActivity(FtpFamily):
    section = "ftp"
    user = "scanner"
    password = "s3cret!"
    ftp_settings = {"username": user, "password": password}

    def test_each_kind_of_event_is_logged_with_the_devices_address(self):
        cases = self.common_cases() + [
            ("anonymous", "127.0.0.19", self.refused_login("anonymous", WRONG),
             ["로그인 거부: 익명 로그인은 받지 않습니다"]),
        ]
        self.run_cases(cases)


class FtpsActivity(FtpFamily):
    section = "ftps"
    started = re.compile(r"FTPS server started successfully on port (\d+)")
    tls = True
    user = "scan"
    password = "pw 1234"
    ftp_settings = {"username": user, "password": password}

    def plain(self, address):
        """A control connection that has read the greeting."""
        sock = self.source(address)
        f = sock.makefile("rb")
        self.assertTrue(f.readline().startswith(b"220"))
        return sock, f

    def login_before_tls(self, address):
        sock, f = self.plain(address)
        sock.sendall(b"USER " + self.user.encode() + b"\r\n")
        self.assertTrue(f.readline().startswith(b"550"))
        sock.close()

    def plain_after_auth_tls(self, address):
        sock, f = self.plain(address)
        sock.sendall(b"AUTH TLS\r\n")
        self.assertTrue(f.readline().startswith(b"234"))
        sock.sendall(b"USER " + self.user.encode() + b"\r\n")

    def implicit_hello(self, context):
        """An implicit TLS connection with `context` that the handshake ends."""
        def action(address):
            with self.assertRaises((ssl.SSLError, OSError)):
                context().wrap_socket(self.source(address), server_hostname="127.0.0.1").recv(1)
        return action

    @staticmethod
    def old_ciphers():
        ctx = client_context()
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        ctx.set_ciphers("aNULL:@SECLEVEL=0")
        return ctx

    def test_each_kind_of_event_is_logged_with_the_devices_address(self):
        cases = self.common_cases() + [
            ("login before TLS", "127.0.0.21", self.login_before_tls,
             ["로그인 거부: 암호화(TLS) 연결이 필요합니다"]),
            ("plain text after AUTH TLS", "127.0.0.22", self.plain_after_auth_tls,
             ["TLS 연결 실패: 장치가 암호화 없이 연결했습니다"]),
            ("old ciphers only", "127.0.0.23", self.implicit_hello(self.old_ciphers),
             ["TLS 연결 실패: 장치가 오래된 암호화 방식만 지원합니다"]),
            ("certificate refused", "127.0.0.24", self.implicit_hello(ssl.create_default_context),
             ["TLS 연결 실패: 장치가 이 PC의 인증서를 받아들이지 않습니다"]),
        ]
        self.run_cases(cases)


@unittest.skipIf(paramiko is None, "paramiko is not installed")
class SftpActivity(ftpcase.SftpServerCase, ActivityLogCase):
    user = "scanner"
    password = "Scan-Pa55"
    ftp_settings = {"username": user, "password": password}

    def transport(self, address):
        t = paramiko.Transport(self.source(address))
        t.banner_timeout = 60
        self.addCleanup(t.close)
        return t

    def sftp(self, address):
        t = self.transport(address)
        t.connect(username=self.user, password=self.password)
        return t, paramiko.SFTPClient.from_transport(t)

    def refused_login(self, user, password):
        def action(address):
            t = self.transport(address)
            t.start_client(timeout=60)
            with self.assertRaises(paramiko.AuthenticationException):
                t.auth_password(user, password)
            t.close()
        return action

    def login_and_leave(self, address):
        self.sftp(address)[0].close()

    def receive(self, address):
        t, sftp = self.sftp(address)
        with sftp.open("scan.pdf", "wb") as f:
            f.write(b"%PDF" + b"x" * 70000)
        t.close()

    def cut_upload(self, address):
        """Writes part of a file and drops the connection with it open."""
        t, sftp = self.sftp(address)
        f = sftp.open("cut.pdf", "wb")
        f.write(b"x" * 5000)
        f.flush()  # returns once the server has answered the write
        t.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        t.sock.close()
        t.close()

    def path_outside(self, address):
        t, sftp = self.sftp(address)
        with self.assertRaises(IOError):
            sftp.open("C:/outside/x.pdf", "wb")
        t.close()

    def test_each_kind_of_event_is_logged_with_the_devices_address(self):
        self.run_cases(self.account_cases(31) + [
            ("path outside", "127.0.0.37", self.path_outside,
             ["경로 거부: 받는 폴더 밖입니다 (C:/outside/x.pdf)"]),
            ("ninth connection", "127.0.0.38", lambda address: self.connections(address, 9),
             ["연결 거부: 이 장치의 연결이 너무 많습니다 (최대 8개)"]),
        ])


class StartFailure(FtpServerCase):
    """A server that cannot take its port says so, as the window would."""

    def test_a_taken_port_is_a_failed_start(self):
        for section, mark in MARKS.items():
            with self.subTest(server=section):
                holder = socket.socket()
                self.addCleanup(holder.close)
                holder.bind(("0.0.0.0", 0))
                holder.listen()
                port = holder.getsockname()[1]
                self.write_settings({section: {"port": port, "folder": self.folder,
                                               "username": "scan", "password": "pw 1234"}})
                env = self.env.environ(PROGRAMDATA=self.env.programdata, XDG_DESKTOP_DIR=self.desktop,
                                       APPDATA=os.path.join(self.env.root, "appdata"))
                program = ftpcase.Program([ftpcase.exe(), "--headless", "--server", section], env)
                self.assertEqual(program.wait(timeout=60), 1, program.output())
                self.assertTrue(any(RECORD.match(l) and (mark + ": 서버 시작 실패") in l for l in program.lines),
                                program.output())
                holder.close()


if __name__ == "__main__":
    ftpcase.main()
