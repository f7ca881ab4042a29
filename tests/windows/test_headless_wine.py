"""The Windows executable in headless mode under wine, serving FTP, FTPS and
SFTP to Linux clients (ftplib, paramiko) on loopback: a Korean receive folder and
Korean file and folder names arrive on disk under their own names.

Wine gives the program its own LOCALAPPDATA (in the wine prefix), so the
settings file is placed there; the receive folder is a folder of this
machine, seen by the program through drive Z:.
"""

import argparse
import ftplib
import io
import os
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
        self.proc = subprocess.Popen([ARGS.run, ARGS.exe, "--headless", "--server", self.server], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.addCleanup(self.stop)
        self.lines = []
        self.ready = threading.Event()
        threading.Thread(target=self.read, daemon=True).start()
        # The program says when it serves; wine takes a few seconds to start.
        self.assertTrue(self.ready.wait(120), "\n".join(self.lines))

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
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.append(line)
            if "헤드리스 모드" in line:
                self.ready.set()
        self.ready.set()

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


class HeadlessFtp(HeadlessServer, unittest.TestCase):
    server = "ftp"

    def client(self):
        f = ftplib.FTP(timeout=30, encoding="utf-8")
        f.connect("127.0.0.1", self.port)
        f.login("bob", "s3cret-pw")
        return f

    def test_korean_names_arrive_as_sent(self):
        f = self.client()
        f.storbinary("STOR 스캔 문서 1.pdf", io.BytesIO(b"%PDF-1.4 one"))
        f.mkd("하위 폴더")
        f.storbinary("STOR 하위 폴더/두번째 스캔.pdf", io.BytesIO(b"%PDF-1.4 two" * 30000))
        self.assertEqual(sorted(f.nlst()), ["스캔 문서 1.pdf", "하위 폴더"])
        f.quit()
        self.check_folder()


class HeadlessFtps(HeadlessFtp):
    server = "ftps"

    def client(self):
        import ssl
        # The program makes its own self-signed certificate on the first start.
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        f = ftplib.FTP_TLS(context=context, timeout=30, encoding="utf-8")
        f.connect("127.0.0.1", self.port)
        f.login("bob", "s3cret-pw")
        f.prot_p()
        return f


class HeadlessSftp(HeadlessServer, unittest.TestCase):
    server = "sftp"

    def test_korean_names_arrive_as_sent(self):
        sftp = self.sftp_client()
        sftp.putfo(io.BytesIO(b"%PDF-1.4 one"), "스캔 문서 1.pdf")
        sftp.mkdir("하위 폴더")
        sftp.putfo(io.BytesIO(b"%PDF-1.4 two" * 30000), "하위 폴더/두번째 스캔.pdf")
        self.assertEqual(sorted(sftp.listdir(".")), ["스캔 문서 1.pdf", "하위 폴더"])
        sftp.close()
        self.check_folder()


def main():
    """Runs the test cases of the __main__ module against the program named on the command line."""
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine-prefix", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
