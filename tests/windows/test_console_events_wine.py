"""Console control events under wine: the headless Windows program serves FTP until a console control event arrives, then stops its server the
normal way (the stop recorded in the settings file) and ends with exit code 0.

Wine's own console delivers only Ctrl+C and Ctrl+Break, and ends no process
after its handlers; the helper send_console_event delivers every event the
way Windows does, through a thread that starts at kernelbase's CtrlRoutine in
the program, and for the close, log-off and shutdown events ends the program
as Windows would once that thread returns. So a handler that returns before
the server has stopped shows here as a program cut off mid-stop.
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
import unittest

from wine_support import Started, free_port, ftp_last_state, settings_file, write_ftp_settings

ARGS = None
EVENTS = ["c", "break", "close", "logoff", "shutdown"]


class ConsoleEvents(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orvalis_console_events_wine_")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.settings = settings_file(ARGS.wine_prefix)
        self.addCleanup(lambda: os.path.exists(self.settings) and os.remove(self.settings))

    def serve(self):
        """Starts the headless FTP server; returns the program and its port."""
        port = free_port()
        write_ftp_settings(self.settings, port, self.tmp, False)
        program = Started([ARGS.run, ARGS.exe, "--server", "ftp"])
        self.addCleanup(program.kill)
        self.assertTrue(program.wait_for("헤드리스 모드") and program.proc.poll() is None, program.output())
        # It serves before the event comes.
        f = ftplib.FTP(timeout=30)
        f.connect("127.0.0.1", port)
        f.login("bob", "s3cret-pw")
        f.storbinary("STOR scan.pdf", io.BytesIO(b"%PDF-1.4 before the event"))
        f.quit()
        return program, port

    def test_every_event_stops_the_server_before_the_end(self):
        image = os.path.basename(ARGS.exe)
        for event in EVENTS:
            with self.subTest(event):
                program, port = self.serve()
                self.assertIs(ftp_last_state(self.settings), True)
                sent = subprocess.run([ARGS.run, ARGS.send_console_event, image, event], capture_output=True,
                                      text=True, timeout=180)
                self.assertEqual(program.exit_code(120), 0, sent.stdout + program.output())
                self.assertEqual(sent.returncode, 0, sent.stdout + sent.stderr + program.output())
                for line in ("헤드리스 모드: 종료 요청 받음, 서버 중지", "FTP server stopped successfully"):
                    self.assertTrue(program.wait_for(line, 30), program.output())
                # The stop reached the settings file before the process ended.
                self.assertIs(ftp_last_state(self.settings), False)
                with self.assertRaises(OSError):
                    socket.create_connection(("127.0.0.1", port), timeout=10).close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--send-console-event", required=True)
    parser.add_argument("--wine-prefix", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
