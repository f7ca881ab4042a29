"""A log-off under wine: the windowed program, started in startup mode with
the FTP server's run state set, restores the server; the end-session
messages Windows sends at log-off (sent here by a helper program of the same
wine session) close the server and end the process with the run state kept,
so the next start in startup mode restores the server again. The Restart
Manager's request to close the program (an installer replacing it) does the
same, and the program ends by itself, as the session goes on. A log-off that
comes while the program is still starting, or while a second start shows its
duplicate-start warning, ends every instance the same way.

The headless server (`--headless` of the windowed program, and the headless
program of its own) hears of a log-off through a session window of its own as
well: it stops its server the way a quit request does before the process
ends, also when the process is ended, as Windows does, as soon as it has
answered the message.

The program runs on Qt's offscreen platform (wine passes no QT_* variables,
so it is given on the command line); its session window is a plain Windows
window, which wine creates only with a display (the test runs under Xvfb). Wine takes seconds to start a program,
so the test waits for the program's log lines, not for a fixed time.
"""

import argparse
import ftplib
import io
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from wine_support import Started, free_port, ftp_last_state, settings_file, write_ftp_settings

ARGS = None
KEPT_LINE = "종료 요청 신호 받음: 서버를 닫고 실행 상태는 유지합니다"
CLOSE_APP_LINE = "프로그램 종료 요청 받음: 서버를 닫고 실행 상태는 유지합니다"
DUPLICATE_LINE = "일반 모드이므로 사용자에게 중복 실행 알림 표시"
# How each end reaches the program: send_end_session's arguments and the
# line the program logs.
ENDS = [("log-off", [], KEPT_LINE), ("close request", ["--close-app"], CLOSE_APP_LINE)]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            return s.recv(200).startswith(b"220")
    except OSError:
        return False


class Program(Started):
    """One run of the windowed program."""

    def __init__(self, test, mode=("--startup",)):
        super().__init__([ARGS.run, ARGS.exe, *mode, "-platform", "offscreen"])
        test.addCleanup(self.stop)

    def stop(self):
        # Killing wine's launcher would leave the Windows process running in
        # the wine session (and holding the single-instance guard), so a
        # program still running after its test is ended with the session
        # (at once: one that did not end as the test asked may not answer
        # anything else either).
        if self.proc.poll() is None:
            new_wine_session_without_autostart()
        self.kill()


def new_wine_session_without_autostart():
    """Ends the wine session and takes the program's Run value out of the
    registry file: a server start writes it, and whatever processes the Run
    key (a plain wineboot does; the test launcher does not) would start the
    program from it, beside the one under test."""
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


class WineSession(unittest.TestCase):
    """A new wine session, a receive folder and the program's settings file."""

    def setUp(self):
        new_wine_session_without_autostart()
        self.addCleanup(new_wine_session_without_autostart)
        self.tmp = tempfile.mkdtemp(prefix="orvalis_session_end_wine_")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.settings = settings_file(ARGS.wine_prefix)
        self.addCleanup(lambda: os.path.exists(self.settings) and os.remove(self.settings))

    def ftp_last_state(self):
        return ftp_last_state(self.settings)


class SessionEnd(WineSession):
    def setUp(self):
        super().setUp()
        self.port = free_port()
        write_ftp_settings(self.settings, self.port, self.tmp, True, last_active_tab=0)

    def start_restored(self):
        program = Program(self)
        # The restore runs on a timer after the window was built.
        self.assertTrue(program.wait_for("Application initialization completed"), program.output())
        deadline = time.monotonic() + 120
        while not accepts(self.port) and program.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertTrue(accepts(self.port), program.output())
        return program

    def send_end(self, how, *programs):
        sent = subprocess.run([ARGS.run, ARGS.send_end_session, *how], capture_output=True, text=True,
                              timeout=180)
        self.assertEqual(sent.returncode, 0, sent.stdout + sent.stderr + "".join(p.output() for p in programs))

    def assert_closed_with_state_kept(self, program, line):
        # The program ends by itself: for a close request nobody else ends it.
        self.assertEqual(program.exit_code(120), 0, program.output())
        self.assertTrue(program.wait_for(line, 30), program.output())
        self.assertFalse(accepts(self.port), program.output())
        self.assertIs(self.ftp_last_state(), True)

    def test_end_closes_the_server_and_keeps_the_run_state(self):
        for name, how, line in ENDS:
            with self.subTest(name):
                new_wine_session_without_autostart()
                program = self.start_restored()
                self.send_end(how, program)
                self.assert_closed_with_state_kept(program, line)
                # The next session's start restores the server, and its end
                # keeps it. (The start of the server wrote the Run value
                # again; the program is started here rather than by the new
                # session.)
                new_wine_session_without_autostart()
                program = self.start_restored()
                self.send_end(how, program)
                self.assert_closed_with_state_kept(program, line)

    def test_log_off_while_starting_keeps_the_run_state(self):
        # Sent as soon as the program's session window exists: whether the
        # program has restored the server by then or not, it ends with the
        # server closed and the run state kept.
        program = Program(self)
        self.send_end(["--wait"], program)
        self.assert_closed_with_state_kept(program, KEPT_LINE)

    def test_log_off_during_the_duplicate_start_warning_ends_both(self):
        first = self.start_restored()
        # A manual second start shows its warning before it builds anything.
        second = Program(self, mode=())
        self.assertTrue(second.wait_for(DUPLICATE_LINE), second.output())
        self.send_end([], first, second)
        self.assertEqual(second.exit_code(120), 0, second.output())
        # Ended by the log-off inside the warning, not by the warning's end,
        # and without building anything.
        self.assertTrue(second.wait_for(KEPT_LINE, 30), second.output())
        self.assertFalse(second.wait_for("중복 실행 방지", 0), second.output())
        self.assertFalse(second.wait_for("Application initialization completed", 0), second.output())
        self.assert_closed_with_state_kept(first, KEPT_LINE)


def HEADLESS_PROGRAMS():
    """Both ways the headless server runs on Windows: a name and the command."""
    return [("--headless", [ARGS.exe, "--headless"]), ("headless program", [ARGS.headless_exe])]


class HeadlessSessionEnd(WineSession):
    def serve(self, argv):
        """Starts a headless FTP server with a client logged in; returns the
        program, its port and the client."""
        port = free_port()
        write_ftp_settings(self.settings, port, self.tmp, False)
        program = Started([ARGS.run, *argv, "--server", "ftp"])
        self.addCleanup(program.kill)
        self.assertTrue(program.wait_for("헤드리스 모드: ftp 서버 실행 중"), program.output())
        self.assertFalse(program.wait_for("세션 종료 알림 창을 만들지 못했습니다", 0), program.output())
        client = ftplib.FTP(timeout=60)
        client.connect("127.0.0.1", port)
        self.addCleanup(client.close)
        client.login("bob", "s3cret-pw")
        client.storbinary("STOR scan.pdf", io.BytesIO(b"%PDF-1.4 before the log-off"))
        return program, port, client

    def assert_stopped_as_on_quit(self, program, port, client):
        for text in ("헤드리스 모드: 종료 요청 받음, 서버 중지", "FTP server stopped successfully"):
            self.assertTrue(program.wait_for(text, 30), program.output())
        # The stop as a quit request makes it: written before the end.
        self.assertIs(self.ftp_last_state(), False)
        # The connected client saw its connection closed.
        while client.sock.recv(4096):
            pass
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", port), timeout=10).close()

    def test_end_stops_the_server_before_the_process_ends(self):
        ends = [("log-off", [], "세션 종료 알림 받음"), ("close request", ["--close-app"], "프로그램 종료 요청 받음")]
        for program_name, argv in HEADLESS_PROGRAMS():
            for end_name, how, line in ends:
                with self.subTest(program=program_name, end=end_name):
                    program, port, client = self.serve(argv)
                    self.assertIs(self.ftp_last_state(), True)
                    # Ended as Windows ends it once it has answered.
                    sent = subprocess.run([ARGS.run, ARGS.send_end_session, "--end", *how], capture_output=True,
                                          text=True, timeout=180)
                    self.assertEqual(sent.returncode, 0, sent.stdout + sent.stderr + program.output())
                    self.assertEqual(program.exit_code(120), 0, sent.stdout + program.output())
                    self.assertTrue(program.wait_for(line, 30), program.output())
                    self.assertIs(self.ftp_last_state(), False)
                    self.assert_stopped_as_on_quit(program, port, client)

    def test_console_events_end_the_session_window_too(self):
        # The program's own end closes the session window and its thread
        # and waits for nothing else: Ctrl+C ends the process by itself, the
        # close event as send_console_event ends it once its handler returns.
        for program_name, argv in HEADLESS_PROGRAMS():
            for event in ("c", "close"):
                with self.subTest(program=program_name, event=event):
                    program, port, client = self.serve(argv)
                    sent = subprocess.run([ARGS.run, ARGS.send_console_event, os.path.basename(argv[0]), event],
                                          capture_output=True, text=True, timeout=180)
                    self.assertEqual(sent.returncode, 0, sent.stdout + sent.stderr + program.output())
                    self.assertEqual(program.exit_code(120), 0, sent.stdout + program.output())
                    self.assert_stopped_as_on_quit(program, port, client)
                    self.assertFalse(program.wait_for("세션 종료 알림 받음", 0), program.output())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--headless-exe", required=True)
    parser.add_argument("--send-end-session", required=True)
    parser.add_argument("--send-console-event", required=True)
    parser.add_argument("--wine-prefix", required=True)
    parser.add_argument("--wineserver", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
