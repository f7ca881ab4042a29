"""One install and uninstall cycle of the Windows installer, silently (/S),
in a wine prefix of its own: the installed layout, the Start-menu entry and
the uninstall registration; the installed program serving FTP in headless
mode from Program Files; while it runs, the uninstaller and a second install
refusing with exit code 2 and changing nothing; the uninstaller removing the
program, its registration and the autostart Run value while the user's
settings stay.
"""

import argparse
import ftplib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from wine_support import Started, free_port

ARGS = None

APP = "OrvalisScanUtility"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvalisScanUtility"
WIN_DIR = rf"C:\Program Files\{APP}"
WIN_EXE = rf"{WIN_DIR}\{APP}.exe"
# Both ways the installed program serves: the windowed executable in
# headless mode, and the headless one.
SERVING = [[WIN_EXE, "--headless", "--server", "ftp"], [rf"{WIN_DIR}\{APP}-headless.exe", "--server", "ftp"]]
# The installed layout: the program looks its resources up under
# src\resources beside the executable.
INSTALLED = [
    f"{APP}.exe", f"{APP}-headless.exe", "Uninstall.exe", "Qt6Core.dll", "Qt6Widgets.dll", "libssh.dll",
    "libcrypto-3-x64.dll", "libstdc++-6.dll", "platforms/qwindows.dll", "src/resources/NotoSansKR-Medium.ttf",
    "src/resources/icons/ico.png", "src/resources/imgs/tab_bg.png",
]


class InstallerCycle(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orvalis_installer_wine_")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.prefix = os.path.join(self.tmp, "prefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, HOME=os.path.join(self.tmp, "home"),
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml=", WINEDEBUG="-all")
        self.env.pop("WINEPATH", None)
        os.makedirs(self.env["HOME"])
        # One wineserver for the whole cycle; its own output off the test's.
        subprocess.run([ARGS.wineserver, "-p60"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=False)
        self.addCleanup(self.end_wine)
        self.wine([ARGS.wineboot, "-i"], wine=False)
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self.install_dir = os.path.join(self.drive_c, "Program Files", APP)
        self.start_menu_link = os.path.join(self.drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu",
                                            "Programs", "Orvalis Printer Receiver.lnk")
        user = os.environ.get("USER") or "root"
        self.settings = os.path.join(self.drive_c, "users", user, "AppData", "Local", APP, "settings.json")

    def end_wine(self):
        subprocess.run([ARGS.wineserver, "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=False)
        subprocess.run([ARGS.wineserver, "-w"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=False, timeout=60)

    def wine(self, argv, wine=True, check=True):
        argv = ([ARGS.wine] if wine else []) + argv
        return subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=300,
                              check=check)

    def reg_value(self, key, name):
        """The data of a registry value as `reg query` prints it, or None when it is missing."""
        r = self.wine(["reg", "query", key, "/v", name], check=False)
        if r.returncode != 0:
            return None
        for line in r.stdout.decode("utf-8", "replace").splitlines():
            parts = line.split(None, 2)
            if parts and parts[0] == name:
                return parts[2].strip() if len(parts) == 3 else ""
        return None

    def serve(self, argv):
        """Starts the installed program serving FTP with a settings file of
        the user's AppData; returns the program and the folder it fills."""
        folder = os.path.join(self.tmp, "received")
        port = free_port()
        os.makedirs(os.path.dirname(self.settings), exist_ok=True)
        with open(self.settings, "w", encoding="utf-8") as fh:
            json.dump({"ftp": {"enabled": True, "port": port, "folder": "Z:" + folder.replace("/", "\\"),
                               "username": "bob", "password": "s3cret-pw", "allow_anonymous": False,
                               "last_state": False},
                       "general": {"autostart": False}}, fh)
        program = Started([ARGS.wine, *argv], env=self.env)
        self.addCleanup(program.kill)
        self.assertTrue(program.wait_for("헤드리스 모드") and program.proc.poll() is None, program.output())
        return program, port, folder

    def serve_one_file(self):
        program, port, folder = self.serve(SERVING[0])
        f = ftplib.FTP(timeout=30)
        f.connect("127.0.0.1", port)
        f.login("bob", "s3cret-pw")
        f.storbinary("STOR scan.pdf", io.BytesIO(b"%PDF-1.4 installed"))
        f.quit()
        program.kill()
        with open(os.path.join(folder, "scan.pdf"), "rb") as fh:
            self.assertEqual(fh.read(), b"%PDF-1.4 installed")
        # It ran from Program Files, with the settings file of the user's AppData.
        self.assertTrue(program.wait_for("Program Files", 30), program.output())
        self.assertFalse(os.path.exists(os.path.join(self.install_dir, "settings.json")))

    def refused_while_running(self):
        """Neither the uninstaller nor an install over the running program
        changes anything."""
        uninstaller = os.path.join(self.install_dir, "Uninstall.exe")
        for argv in SERVING:
            with self.subTest(os.path.basename(argv[0])):
                program, _, _ = self.serve(argv)
                try:
                    written = os.stat(uninstaller).st_mtime_ns
                    # _?= runs the uninstaller in place, so its exit code is
                    # the run's (without it the first process only starts a
                    # copy). It takes the rest of the command line unquoted,
                    # which wine writes so only for arguments without a space.
                    r = self.wine([rf"{WIN_DIR}\Uninstall.exe", "/S", *f"_?={WIN_DIR}".split(" ")], check=False)
                    self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                    r = self.wine([ARGS.installer, "/S"], check=False)
                    self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                    missing = [p for p in INSTALLED if not os.path.isfile(os.path.join(self.install_dir, p))]
                    self.assertEqual(missing, [])
                    # The installer writes its uninstaller again on every run.
                    self.assertEqual(os.stat(uninstaller).st_mtime_ns, written)
                    self.assertEqual(self.reg_value(UNINSTALL_KEY, "UninstallString"),
                                     rf'"{WIN_DIR}\Uninstall.exe"')
                    self.assertIsNone(program.proc.poll(), program.output())
                finally:
                    program.kill()

    def test_silent_install_serve_and_uninstall(self):
        self.wine([ARGS.installer, "/S"])
        missing = [p for p in INSTALLED if not os.path.isfile(os.path.join(self.install_dir, p))]
        self.assertEqual(missing, [])
        self.assertTrue(os.path.isfile(self.start_menu_link))
        self.assertEqual(self.reg_value(UNINSTALL_KEY, "UninstallString"),
                         rf'"C:\Program Files\{APP}\Uninstall.exe"')

        self.serve_one_file()
        self.refused_while_running()

        # The program's autostart value, and another program's that must stay.
        run_data = f'"{WIN_EXE}" --startup'
        self.wine(["reg", "add", RUN_KEY, "/v", APP, "/t", "REG_SZ", "/d", run_data, "/f"])
        self.wine(["reg", "add", RUN_KEY, "/v", "OtherProgram", "/t", "REG_SZ", "/d", "other.exe", "/f"])
        self.assertEqual(self.reg_value(RUN_KEY, APP), run_data)

        self.wine([rf"C:\Program Files\{APP}\Uninstall.exe", "/S"])
        # The uninstaller copies itself to TEMP and goes on from there after
        # the first process has ended: wait for the folder and for its last
        # step, the uninstall registration, to go.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and (os.path.exists(self.install_dir)
                                               or self.reg_value(UNINSTALL_KEY, "UninstallString") is not None):
            time.sleep(0.5)
        self.assertFalse(os.path.exists(self.install_dir),
                         os.listdir(self.install_dir) if os.path.exists(self.install_dir) else "")
        self.assertIsNone(self.reg_value(UNINSTALL_KEY, "UninstallString"))
        self.assertFalse(os.path.exists(self.start_menu_link))
        self.assertIsNone(self.reg_value(RUN_KEY, APP))
        self.assertEqual(self.reg_value(RUN_KEY, "OtherProgram"), "other.exe")
        self.assertTrue(os.path.isfile(self.settings))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--wineboot", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
