"""One start of the Windows executable's window under wine on a virtual
X display (Xvfb): the main window comes up (its log line says so) and a
screenshot of the screen is kept in the build tree.

The window appears seconds after the start under wine, so the test waits
for the program's own log line, not for a fixed time.
"""

import argparse
import os
import subprocess
import sys
import threading
import time
import unittest

ARGS = None


class WindowStart(unittest.TestCase):
    def test_main_window_shows(self):
        user = os.environ.get("USER") or "root"
        settings = os.path.join(ARGS.wine_prefix, "drive_c", "users", user, "AppData", "Local",
                                "OrvalisScanUtility", "settings.json")
        if os.path.exists(settings):
            os.remove(settings)  # the defaults
        # A wine session keeps its desktop process on the display it first
        # met: this test starts a session of its own (it runs alone).
        subprocess.run([ARGS.wineserver, "-k"], env=dict(os.environ, WINEPREFIX=ARGS.wine_prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run([ARGS.wineserver, "-w"], env=dict(os.environ, WINEPREFIX=ARGS.wine_prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        env = dict(os.environ)  # DISPLAY: the virtual display xvfb-run made
        proc = subprocess.Popen([ARGS.run, ARGS.exe], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        lines = []
        shown = threading.Event()

        def read():
            for raw in proc.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\n")
                lines.append(line)
                if "윈도우 표시시" in line:  # the main window's showEvent
                    shown.set()
            shown.set()

        threading.Thread(target=read, daemon=True).start()
        self.assertTrue(shown.wait(120) and proc.poll() is None, "\n".join(lines))
        # Painting follows the show: screenshots are taken until the screen
        # holds more than the empty display's one colour.
        colours = 0
        deadline = time.monotonic() + 60
        while colours <= 1 and time.monotonic() < deadline:
            subprocess.run(["import", "-window", "root", ARGS.screenshot],
                           env=env, check=True, timeout=60)
            out = subprocess.run(["identify", "-format", "%k", ARGS.screenshot], capture_output=True,
                                 text=True, timeout=60)
            colours = int(out.stdout.strip() or 0)
        self.assertGreater(colours, 100, "the screen shows no window")
        self.assertIsNone(proc.poll())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine-prefix", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--wineserver", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
