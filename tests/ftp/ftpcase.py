"""A test case that runs the real program in headless mode with one server."""

import argparse
import ftplib
import io
import json
import os
import re
import signal
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from apphelper import Program, TempEnv  # noqa: E402,F401

EXE = None


def exe():
    return EXE


def main():
    """Runs the calling script's tests against the program given by --exe."""
    global EXE
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    args, rest = parser.parse_known_args()
    EXE = os.path.abspath(args.exe)
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)


class FtpServerCase(unittest.TestCase):
    """Starts the program with --headless --server <section> on a free port."""

    section = "ftp"
    started = re.compile(r"FTP server started on port (\d+), folder: ")
    ftp_settings = {}

    def setUp(self):
        self.env = TempEnv()
        self.addCleanup(self.env.cleanup)
        self.folder = os.path.join(self.env.home, "받은 스캔")
        self.env.programdata = os.path.join(self.env.root, "programdata")
        self.desktop = os.path.join(self.env.home, "Desktop")
        ftp = {"port": 0, "folder": self.folder}
        ftp.update(self.ftp_settings)
        self.write_settings({self.section: ftp})
        self.server = None

    def tearDown(self):
        if self.server and self.server.proc.poll() is None:
            self.server.stop(signal.SIGKILL)

    @property
    def settings_path(self):
        return os.path.join(self.env.home, ".config", "OrvalisScanUtility", "settings.json")

    def write_settings(self, tree):
        os.makedirs(os.path.dirname(self.settings_path), exist_ok=True)
        with open(self.settings_path, "w") as f:
            json.dump(tree, f)

    def read_settings(self):
        with open(self.settings_path) as f:
            return json.load(f)

    def start(self):
        env = self.env.environ(PROGRAMDATA=self.env.programdata, XDG_DESKTOP_DIR=self.desktop)
        self.server = Program([exe(), "--headless", "--server", self.section], env)
        line = self.server.wait_for("started", timeout=60)
        match = self.started.search(line)
        self.assertIsNotNone(match, self.server.output())
        self.port = int(match.group(1))
        return self.server

    def stop(self):
        rc = self.server.stop()
        self.assertEqual(rc, 0, self.server.output())
        return self.server.output()

    def connect(self, user="scanner", password="s3cret!"):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=30)
        ftp.login(user, password)
        self.addCleanup(ftp.close)
        return ftp

    def upload(self, ftp, name, data):
        return ftp.storbinary("STOR " + name, io.BytesIO(data))


class SftpServerCase(FtpServerCase):
    """Starts the program with --headless --server sftp on a free port."""

    section = "sftp"
    started = re.compile(r"접속 주소: .*:(\d+)$")

    def start(self):
        env = self.env.environ(PROGRAMDATA=self.env.programdata, XDG_DESKTOP_DIR=self.desktop,
                               APPDATA=os.path.join(self.env.root, "appdata"))
        self.server = Program([exe(), "--headless", "--server", "sftp"], env)
        line = self.server.wait_for("접속 주소: ", timeout=60)
        match = self.started.search(line)
        self.assertIsNotNone(match, self.server.output())
        self.port = int(match.group(1))
        return self.server
