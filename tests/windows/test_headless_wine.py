"""The Windows executable in headless mode under wine, serving FTP, FTPS and
SFTP to Linux clients (ftplib, paramiko) on loopback: a Korean receive folder and
Korean file and folder names arrive on disk under their own names, and the
server's log line for each received file gives its true size.

The receipt cases run the receipt probe (receipt_probe.cpp: the headless
program with the servers' receipt listener printed) on a receive folder two
Korean folders down: a Korean file name gets its true size in the log line
and in the receipt, of which the tray makes its arrival notice.

Wine gives the program its own LOCALAPPDATA (in the wine prefix), so the
settings file is placed there; the receive folder is a folder of this
machine, seen by the program through drive Z:.
"""

import argparse
import ftplib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from wine_support import free_port, settings_file

ARGS = None


class HeadlessServer:
    server = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orvalis_headless_wine_")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.folder = os.path.join(self.tmp, "받은 문서")
        self.prepare_folder()
        self.settings = settings_file(ARGS.wine_prefix)
        self.port = free_port()
        import json
        with open(self.settings, "w", encoding="utf-8") as fh:
            json.dump({self.server: {"enabled": True, "port": self.port, "folder": self.folder_setting(),
                                     "username": "bob", "password": "s3cret-pw", "allow_anonymous": False,
                                     "last_state": False},
                       "general": {"autostart": False}}, fh, ensure_ascii=False)
        self.addCleanup(os.remove, self.settings)
        self.proc = subprocess.Popen([ARGS.run, *self.program(), "--server", self.server], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.addCleanup(self.stop)
        self.lines = []
        self.ready = threading.Event()
        self.changed = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()
        # The program says when it serves; wine takes a few seconds to start.
        self.assertTrue(self.ready.wait(120), "\n".join(self.lines))

    def program(self):
        """The program and its arguments, without the launcher and --server."""
        return [ARGS.exe, "--headless"]

    def prepare_folder(self):
        """What a test places in or around the receive folder before the start."""

    def folder_setting(self):
        """The receive folder as the settings name it."""
        return "Z:" + self.folder.replace("/", "\\")

    def sftp_client(self):
        import paramiko
        transport = paramiko.Transport(("127.0.0.1", self.port))
        self.addCleanup(transport.close)
        transport.connect(username="bob", password="s3cret-pw")
        return paramiko.SFTPClient.from_transport(transport)

    def read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            with self.changed:
                self.lines.append(line)
                self.changed.notify_all()
            if "헤드리스 모드" in line:
                self.ready.set()
        self.ready.set()
        with self.changed:
            self.lines.append(None)  # the end of the output
            self.changed.notify_all()

    def output(self):
        with self.changed:
            return "\n".join(line for line in self.lines if line is not None)

    def wait_for_line(self, text, limit=60):
        """The first line that holds `text`, once there is one; None when the
        output ends first. (The server logs a receipt as the upload ends,
        which may come after the client has its reply.)"""
        def found():
            return next((line for line in self.lines if line is not None and text in line), None)

        with self.changed:
            self.changed.wait_for(lambda: found() is not None or None in self.lines, limit)
            return found()

    # The server's log line for a received file starts its account so.
    received = "File received: {}, Size: "

    def logged_size(self, name):
        """The size in bytes the log line of the received file `name` gives."""
        start = self.received.format(name)
        line = self.wait_for_line(start)
        self.assertIsNotNone(line, self.output())
        size = re.match(r"(\d+) bytes", line[line.index(start) + len(start):])
        self.assertIsNotNone(size, line)
        return int(size.group(1))

    def assert_logged_size(self, name, size):
        self.assertEqual(self.logged_size(name), size, self.output())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=60)

    def check_folder(self):
        self.assertEqual(sorted(os.listdir(self.folder)), ["스캔 문서 1.pdf", "하위 폴더"])
        with open(os.path.join(self.folder, "하위 폴더", "두번째 스캔.pdf"), "rb") as fh:
            self.assertEqual(fh.read(), b"%PDF-1.4 two" * 30000)
        # No temporary upload name is left behind.
        self.assertEqual(os.listdir(os.path.join(self.folder, "하위 폴더")), ["두번째 스캔.pdf"])


class ActivityLines:
    """What happens to the device, in the log: a refused login and a file
    received, each a line of the logger "activity" with the device's
    address, and the password in none."""

    def test_activity_lines_name_the_device(self):
        self.refused_login()
        self.upload("활동.pdf", b"%PDF-1.4 act")
        record = "- INFO - activity - " + self.mark + " 127.0.0.1: "
        for sentence in ("로그인 거부: 비밀번호가 틀립니다 (사용자 이름: bob)", "파일 받음: 활동.pdf (12 B, "):
            with self.subTest(sentence=sentence):
                self.assertIsNotNone(self.wait_for_line(record + sentence), self.output())
        self.assertNotIn("wrong-pw", self.output())
        self.assertNotIn("s3cret-pw", self.output())


class HeadlessFtp(ActivityLines, HeadlessServer, unittest.TestCase):
    server = "ftp"
    mark = "🟦 FTP"

    def client(self, password="s3cret-pw"):
        f = ftplib.FTP(timeout=30, encoding="utf-8")
        f.connect("127.0.0.1", self.port)
        self.addCleanup(f.close)
        f.login("bob", password)
        return f

    def refused_login(self):
        with self.assertRaises(ftplib.error_perm):
            self.client("wrong-pw")

    def test_korean_names_arrive_as_sent(self):
        f = self.client()
        f.storbinary("STOR 스캔 문서 1.pdf", io.BytesIO(b"%PDF-1.4 one"))
        f.mkd("하위 폴더")
        f.storbinary("STOR 하위 폴더/두번째 스캔.pdf", io.BytesIO(b"%PDF-1.4 two" * 30000))
        self.assertEqual(sorted(f.nlst()), ["스캔 문서 1.pdf", "하위 폴더"])
        f.quit()
        self.check_folder()
        self.assert_logged_size("스캔 문서 1.pdf", 12)
        self.assert_logged_size("두번째 스캔.pdf", 12 * 30000)

    def upload(self, name, data):
        f = self.client()
        f.storbinary("STOR " + name, io.BytesIO(data))
        f.quit()


class HeadlessFtps(HeadlessFtp):
    server = "ftps"
    mark = "🟩 FTPS"
    received = "File received via FTPS: {}, Size: "

    def client(self, password="s3cret-pw"):
        import ssl
        # The program makes its own self-signed certificate on the first start.
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        f = ftplib.FTP_TLS(context=context, timeout=30, encoding="utf-8")
        f.connect("127.0.0.1", self.port)
        self.addCleanup(f.close)
        f.login("bob", password)
        f.prot_p()
        return f


class HeadlessSftp(ActivityLines, HeadlessServer, unittest.TestCase):
    server = "sftp"
    mark = "🟨 SFTP"

    def refused_login(self):
        import paramiko
        transport = paramiko.Transport(("127.0.0.1", self.port))
        self.addCleanup(transport.close)
        with self.assertRaises(paramiko.AuthenticationException):
            transport.connect(username="bob", password="wrong-pw")
        transport.close()

    def test_korean_names_arrive_as_sent(self):
        sftp = self.sftp_client()
        sftp.putfo(io.BytesIO(b"%PDF-1.4 one"), "스캔 문서 1.pdf")
        sftp.mkdir("하위 폴더")
        sftp.putfo(io.BytesIO(b"%PDF-1.4 two" * 30000), "하위 폴더/두번째 스캔.pdf")
        self.assertEqual(sorted(sftp.listdir(".")), ["스캔 문서 1.pdf", "하위 폴더"])
        sftp.close()
        self.check_folder()
        self.assert_logged_size("스캔 문서 1.pdf", 12)
        self.assert_logged_size("두번째 스캔.pdf", 12 * 30000)

    def upload(self, name, data):
        sftp = self.sftp_client()
        sftp.putfo(io.BytesIO(data), name)
        sftp.close()


class ReceivedSize:
    """A Korean file name in a receive folder two Korean folders down
    (<tmp>/스캔/수신함, seen through Z:): the server's log line and the
    receipt (its size is the one the arrival notice shows) give the file's
    true size. Run by the receipt probe."""

    def program(self):
        if not ARGS.receipt_probe:
            self.skipTest("no --receipt-probe given")
        return [ARGS.receipt_probe, "--headless"]

    def prepare_folder(self):
        self.folder = os.path.join(self.tmp, "스캔", "수신함")
        os.makedirs(self.folder)

    def receipts(self):
        """(path, size) of each receipt the probe printed so far."""
        found = []
        for line in self.output().splitlines():
            if line.startswith("receipt: "):
                path, size = line[len("receipt: "):].split()
                found.append((bytes.fromhex(path).decode("utf-8"), int(size)))
        return found

    def test_a_korean_name_in_a_korean_folder_gets_its_true_size(self):
        data = b"%PDF-1.4 " + bytes(range(256)) * 3  # 777 bytes: the notice shows "777 B"
        self.upload("한글이름.pdf", data)
        with open(os.path.join(self.folder, "한글이름.pdf"), "rb") as fh:
            self.assertEqual(fh.read(), data)
        logged = self.logged_size("한글이름.pdf")
        self.assertIsNotNone(self.wait_for_line("receipt: "), self.output())
        # The final path, whichever separators the server joins it with.
        receipts = [(path.replace("\\", "/"), size) for path, size in self.receipts()]
        self.assertEqual({"log line": logged, "receipts": receipts},
                         {"log line": len(data), "receipts": [("Z:" + self.folder + "/한글이름.pdf", len(data))]},
                         self.output())


class FtpReceivedSize(ReceivedSize, HeadlessServer, unittest.TestCase):
    server = "ftp"
    client = HeadlessFtp.client
    upload = HeadlessFtp.upload


class FtpsReceivedSize(ReceivedSize, HeadlessServer, unittest.TestCase):
    server = "ftps"
    received = HeadlessFtps.received
    client = HeadlessFtps.client
    upload = HeadlessFtp.upload


class SftpReceivedSize(ReceivedSize, HeadlessServer, unittest.TestCase):
    server = "sftp"
    upload = HeadlessSftp.upload


def main():
    """Runs the test cases of the __main__ module against the program named on the command line."""
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine-prefix", required=True)
    parser.add_argument("--receipt-probe", help="receipt_probe.exe, for the receipt cases")
    ARGS, rest = parser.parse_known_args()
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
