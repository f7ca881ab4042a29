"""A log-off under wine: the windowed program, started in startup mode with
the FTP server's run state set, restores the server; the end-session
messages Windows sends at log-off (sent here by a helper program of the same
wine session) close the server and end the process with the run state kept,
so the next start in startup mode restores the server again.

The program runs on Qt's offscreen platform (wine passes no QT_* variables,
so it is given on the command line); its session window is a plain Windows
window, which wine creates only with a display (the test runs under Xvfb). Wine takes seconds to start a program,
so the test waits for the program's log lines, not for a fixed time.
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None
KEPT_LINE = "종료 요청 신호 받음: 서버를 닫고 실행 상태는 유지합니다"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            return s.recv(200).startswith(b"220")
    except OSError:
        return False


class Program:
    """One run of the windowed program, its output gathered line by line."""

    def __init__(self, test):
        self.lines = []
        self.changed = threading.Condition()
        self.proc = subprocess.Popen([ARGS.run, ARGS.exe, "--startup", "-platform", "offscreen"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        test.addCleanup(self.stop)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for raw in self.proc.stdout:
            with self.changed:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.lines.append(None)  # the end of the output
            self.changed.notify_all()

    def wait_for(self, text, limit=120):
        """True once a line holds `text`; false when the output ends first."""
        def found():
            return any(line is not None and text in line for line in self.lines)

        with self.changed:
            self.changed.wait_for(lambda: found() or None in self.lines, limit)
            return found()

    def output(self):
        return "\n".join(l for l in self.lines if l is not None)

    def stop(self):
        # Killing wine's launcher would leave the Windows process running in
        # the wine session (and holding the single-instance guard), so a
        # program still running is ended the way this test ends it.
        if self.proc.poll() is None:
            subprocess.run([ARGS.run, ARGS.send_end_session], capture_output=True, timeout=180)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.proc.wait(timeout=60)


def new_wine_session_without_autostart():
    """Ends the wine session and takes the program's Run value out of the
    registry file: a server start writes it, and every new wine session
    would start the program from it, beside the one under test."""
    env = dict(os.environ, WINEPREFIX=ARGS.wine_prefix)
    for flag in ("-k", "-w"):  # the registry is written to its files on the way out
        subprocess.run([ARGS.wineserver, flag], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
    path = os.path.join(ARGS.wine_prefix, "user.reg")
    if not os.path.exists(path):
        return
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as fh:
        lines = fh.readlines()
    with open(path, "w", encoding="utf-8", errors="surrogateescape", newline="") as fh:
        fh.writelines(line for line in lines if not line.startswith('"OrvalisScanUtility"='))


class SessionEnd(unittest.TestCase):
    def setUp(self):
        new_wine_session_without_autostart()
        self.addCleanup(new_wine_session_without_autostart)
        self.tmp = tempfile.mkdtemp(prefix="orvalis_session_end_wine_")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        user = os.environ.get("USER") or "root"
        settings_dir = os.path.join(ARGS.wine_prefix, "drive_c", "users", user, "AppData", "Local",
                                    "OrvalisScanUtility")
        os.makedirs(settings_dir, exist_ok=True)
        self.settings = os.path.join(settings_dir, "settings.json")
        self.addCleanup(lambda: os.path.exists(self.settings) and os.remove(self.settings))
        self.port = free_port()
        with open(self.settings, "w", encoding="utf-8") as fh:
            json.dump({"ftp": {"enabled": True, "port": self.port, "folder": "Z:" + self.tmp.replace("/", "\\"),
                               "username": "bob", "password": "s3cret-pw", "allow_anonymous": False,
                               "last_state": True},
                       "general": {"autostart": False, "last_active_tab": 0}}, fh)

    def ftp_last_state(self):
        with open(self.settings, encoding="utf-8") as fh:
            return json.load(fh)["ftp"]["last_state"]

    def start_restored(self):
        program = Program(self)
        # The restore runs on a timer after the window was built.
        self.assertTrue(program.wait_for("Application initialization completed"), program.output())
        deadline = time.monotonic() + 120
        while not accepts(self.port) and program.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertTrue(accepts(self.port), program.output())
        return program

    def end_session(self, program):
        sent = subprocess.run([ARGS.run, ARGS.send_end_session], capture_output=True, text=True, timeout=180)
        self.assertEqual(sent.returncode, 0, sent.stdout + sent.stderr + program.output())
        self.assertEqual(program.proc.wait(timeout=120), 0, program.output())
        self.assertTrue(program.wait_for(KEPT_LINE, 30), program.output())
        self.assertFalse(accepts(self.port), program.output())
        self.assertIs(self.ftp_last_state(), True)

    def test_log_off_closes_the_server_and_keeps_the_run_state(self):
        self.end_session(self.start_restored())
        # The next session's start restores the server, and its end keeps it.
        # (The start of the server wrote the Run value again; the program is
        # started here rather than by the new session.)
        new_wine_session_without_autostart()
        self.end_session(self.start_restored())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--send-end-session", required=True)
    parser.add_argument("--wine-prefix", required=True)
    parser.add_argument("--wineserver", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
