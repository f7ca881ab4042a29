"""What a person sees in a console window under wine: the log of the
windowed program started with --headless from a command prompt (it has no
console of its own and writes to the prompt's), and of the headless program
in a console of its own. The Korean lines must read as Korean whatever code
page the console uses: the screen buffer's characters are read back by the
helper read_console, not the bytes that were written."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from wine_support import free_port, settings_file, write_ftp_settings

ARGS = None
# Log lines of every headless start, with Korean text in them.
EXPECTED = ["ORVALIS SCAN UTILITY 프로그램 시작", "헤드리스 모드: ftp 서버 실행 중"]


def squeezed(text):
    """`text` without blanks and line ends: the console wraps long lines at
    its width and the reader takes the blanks at a row's end off."""
    return "".join(text.split())


class ConsoleOutput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A wine session keeps its desktop on the display it first met, and a
        # console gets its screen there: the test starts a session of its own
        # on the display xvfb-run made (it runs alone).
        env = dict(os.environ, WINEPREFIX=ARGS.wine_prefix)
        for option in ("-k", "-w"):
            subprocess.run([ARGS.wineserver, option], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60, check=False)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orvalis_console_output_wine_")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.settings = settings_file(ARGS.wine_prefix)
        self.addCleanup(lambda: os.path.exists(self.settings) and os.remove(self.settings))
        write_ftp_settings(self.settings, free_port(), self.tmp, False)

    def console_of(self, image, limit=120):
        """The text of the console of the running program `image`, once it
        shows every expected line (or whatever it shows after `limit` s)."""
        deadline = time.monotonic() + limit
        shown = ""
        while time.monotonic() < deadline:
            r = subprocess.run([ARGS.run, ARGS.read_console, image], capture_output=True, timeout=120)
            shown = r.stdout.decode("utf-8", "replace")
            if r.returncode == 0 and all(squeezed(line) in squeezed(shown) for line in EXPECTED):
                break
            # 2: no such program runs (yet); 3: it has no console.
            shown = f"(read_console: exit code {r.returncode}; {r.stderr.decode('utf-8', 'replace').strip()})\n{shown}"
            time.sleep(0.5)
        return shown

    def end(self, image):
        subprocess.run([ARGS.run, ARGS.send_console_event, image, "c"], capture_output=True, timeout=180)

    def check(self, argv, image):
        # `start` gives the program (or the command prompt) a console of its
        # own, as a double click or the Start menu does.
        subprocess.run([ARGS.run, "start", *argv], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120, check=True)
        self.addCleanup(self.end, image)
        shown = self.console_of(image)
        for line in EXPECTED:
            self.assertIn(squeezed(line), squeezed(shown), shown)

    def test_windowed_program_headless_writes_to_the_prompt_it_was_started_from(self):
        self.check(["cmd.exe", "/c", ARGS.exe, "--headless", "--server", "ftp"], os.path.basename(ARGS.exe))

    def test_headless_program_in_a_console_of_its_own(self):
        self.check([ARGS.headless_exe, "--server", "ftp"], os.path.basename(ARGS.headless_exe))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--headless-exe", required=True)
    parser.add_argument("--read-console", required=True)
    parser.add_argument("--send-console-event", required=True)
    parser.add_argument("--wine-prefix", required=True)
    parser.add_argument("--wineserver", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
