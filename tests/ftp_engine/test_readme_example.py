"""The example of src/ftp/engine/README.md: the README quotes
readme_example.cpp whole, and the program built from it (it links the engine
alone) serves an upload, its log records reaching its own sink.

Environment: README_EXAMPLE (the command that runs the example),
FTP_ENGINE_UNDER_WINE (1 when that is the Windows build under wine).
"""

import ftplib
import io
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.environ.get("README_EXAMPLE", "")
UNDER_WINE = os.environ.get("FTP_ENGINE_UNDER_WINE") == "1"


class ReadmeExample(unittest.TestCase):
    def test_readme_quotes_the_example_whole(self):
        with open(os.path.join(HERE, "readme_example.cpp"), encoding="utf-8") as f:
            source = f.read()
        with open(os.path.join(HERE, "..", "..", "src", "ftp", "engine", "README.md"), encoding="utf-8") as f:
            readme = f.read()
        self.assertTrue("```cpp\n" + source + "```\n" in readme, "README.md does not quote readme_example.cpp whole")

    @unittest.skipUnless(EXAMPLE, "README_EXAMPLE is not set")
    def test_example_serves_an_upload_and_logs_through_its_sink(self):
        tmp = tempfile.mkdtemp(prefix="ftp_engine_readme_")
        self.addCleanup(shutil.rmtree, tmp, True)
        home = os.path.join(tmp, "home")
        os.makedirs(home)
        env = dict(os.environ)
        for var in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "APPDATA", "PROGRAMDATA"):
            env[var] = os.path.join(tmp, "env", var.lower())
        proc = subprocess.Popen([EXAMPLE, home], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        try:
            first = proc.stdout.readline().decode()
            self.assertTrue(first.startswith("PORT "), first)
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", int(first.split()[1]), timeout=60)
            ftp.login("scan", "secret")
            ftp.storbinary("STOR scans/page 1.pdf", io.BytesIO(b"%PDF-1.4 example"))
            ftp.quit()
        finally:
            out, err = proc.communicate(timeout=120)
        out, err = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
        if UNDER_WINE:
            out, err = out.replace("Z:/", "/"), err.replace("Z:/", "/")
        stored = os.path.join(home, "scans", "page 1.pdf")
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), b"%PDF-1.4 example")
        lines = out.splitlines()
        self.assertIn("COMMAND USER scan", lines)
        self.assertIn("COMMAND PASS ******", lines)
        self.assertIn("RECEIVED " + home + "/scans/page 1.pdf", lines)
        self.assertIn("ftp_engine: User scan logged in from 127.0.0.1:", err)
        self.assertIn("ftp_engine: Received " + home + "/scans/page 1.pdf (16 bytes)", err)
        self.assertNotIn("secret", out + err)
        self.assertEqual(proc.returncode, 0)


if __name__ == "__main__":
    unittest.main()
