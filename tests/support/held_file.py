"""Another Windows program holding a file open, as a virus scanner or the
search indexer does for a moment: the hold_file helper of the wine builds,
given by the environment variable HOLD_FILE (empty elsewhere)."""

import os
import select
import subprocess

HOLD_FILE = os.environ.get("HOLD_FILE", "")


class Holder:
    """Keeps one file open (others may read and write it, not replace it)
    until release() or the end of the test."""

    def __init__(self, test, path):
        self.proc = subprocess.Popen([HOLD_FILE, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        test.addCleanup(self.release)
        ready, _, _ = select.select([self.proc.stdout], [], [], 120)
        line = self.proc.stdout.readline() if ready else b"(nothing within 120 s)"
        test.assertEqual(line.strip(), b"HELD")

    def release(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(b"release\n")
                self.proc.stdin.close()
            except OSError:
                pass
            self.proc.wait(timeout=120)
        self.proc.stdout.close()
