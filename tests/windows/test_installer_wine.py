"""One install and uninstall cycle of the Windows installer, silently (/S),
in a wine prefix of its own: the installed layout, the Start-menu entry and
the uninstall registration; the installed program serving FTP in headless
mode from Program Files; the uninstaller removing the program, its
registration and the autostart Run value while the user's settings stay.
"""

import argparse
import ftplib
import io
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

APP = "OrvalisScanUtility"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvalisScanUtility"
WIN_EXE = rf"C:\Program Files\{APP}\{APP}.exe"
# The installed layout: the program looks its resources up under
# src\resources beside the executable.
INSTALLED = [
    f"{APP}.exe", f"{APP}-headless.exe", "Uninstall.exe", "Qt6Core.dll", "Qt6Widgets.dll", "libssh.dll",
    "libcrypto-3-x64.dll", "libstdc++-6.dll", "platforms/qwindows.dll", "src/resources/NotoSansKR-Medium.ttf",
    "src/resources/icons/ico.png", "src/resources/imgs/tab_bg.png",
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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

    def serve_one_file(self):
        folder = os.path.join(self.tmp, "received")
        port = free_port()
        os.makedirs(os.path.dirname(self.settings), exist_ok=True)
        with open(self.settings, "w", encoding="utf-8") as fh:
            json.dump({"ftp": {"enabled": True, "port": port, "folder": "Z:" + folder.replace("/", "\\"),
                               "username": "bob", "password": "s3cret-pw", "allow_anonymous": False,
                               "last_state": False},
                       "general": {"autostart": False}}, fh)
        proc = subprocess.Popen([ARGS.wine, WIN_EXE, "--headless", "--server", "ftp"], env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines = []
        ready = threading.Event()

        def read():
            for raw in proc.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                lines.append(line)
                if "헤드리스 모드" in line:
                    ready.set()
            ready.set()

        threading.Thread(target=read, daemon=True).start()
        try:
            self.assertTrue(ready.wait(120) and proc.poll() is None, "\n".join(lines))
            f = ftplib.FTP(timeout=30)
            f.connect("127.0.0.1", port)
            f.login("bob", "s3cret-pw")
            f.storbinary("STOR scan.pdf", io.BytesIO(b"%PDF-1.4 installed"))
            f.quit()
        finally:
            proc.kill()
            proc.wait(timeout=60)
            proc.stdout.close()
        with open(os.path.join(folder, "scan.pdf"), "rb") as fh:
            self.assertEqual(fh.read(), b"%PDF-1.4 installed")
        # It ran from Program Files, with the settings file of the user's AppData.
        self.assertTrue(any("Program Files" in l for l in lines), "\n".join(lines))
        self.assertFalse(os.path.exists(os.path.join(self.install_dir, "settings.json")))

    def test_silent_install_serve_and_uninstall(self):
        self.wine([ARGS.installer, "/S"])
        missing = [p for p in INSTALLED if not os.path.isfile(os.path.join(self.install_dir, p))]
        self.assertEqual(missing, [])
        self.assertTrue(os.path.isfile(self.start_menu_link))
        self.assertEqual(self.reg_value(UNINSTALL_KEY, "UninstallString"),
                         rf'"C:\Program Files\{APP}\Uninstall.exe"')

        self.serve_one_file()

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
