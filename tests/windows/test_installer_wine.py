"""One install and uninstall cycle of the Windows installer, silently (/S),
in a wine prefix of its own: the installed layout, the Start-menu entry and
the uninstall registration; the installed program serving FTP in headless
mode from Program Files; a running program closed by the installer and the
uninstaller, and one that cannot be closed (another session's) making both
refuse with exit code 2 and change nothing; the uninstaller removing the
program, its registration and the autostart Run value while the user's
settings stay. An upgrade over the running windowed program brings its server
back; an older installer refuses to replace a newer installation; a start
from the Start-menu link or in startup mode opens no console window.
Runs on a display (xvfb-run): wine makes the program's session window, to
which the installer sends its close request, only with one.
"""

import argparse
import ftplib
import io
import json
import os
import socket
import subprocess
import sys
import time
import unittest

from wine_support import Started, WinePrefixCase, free_port, write_ftp_settings

ARGS = None

APP = "OrvalisScanUtility"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_ROOT = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
UNINSTALL_KEY = UNINSTALL_ROOT + r"\OrvalisScanUtility"
START_MENU = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs"
# The installer's exit code when a newer version is installed.
EXIT_NEWER_INSTALLED = 3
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
    "src/resources/icons/ico.png", "src/resources/imgs/tab_bg.png", "src/resources/imgs/start_bbot@2x.png",
    "src/resources/icons/xdot@2x.png",
]
# Qt's own texts in Korean, loaded from beside the resources.
INSTALLED.append("src/resources/translations/qtbase_ko.qm")


class InstallerCycle(WinePrefixCase):
    def setUp(self):
        self.set_up_prefix(ARGS, "orvalis_installer_wine_")
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self.install_dir = os.path.join(self.drive_c, "Program Files", APP)
        self.start_menu_link = os.path.join(self.drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu",
                                            "Programs", "Orvalis Printer Receiver.lnk")
        user = os.environ.get("USER") or "root"
        self.settings = os.path.join(self.drive_c, "users", user, "AppData", "Local", APP, "settings.json")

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

    def write_settings(self, last_state=False):
        """The user's settings file: FTP for bob on a free port into a folder
        of this machine; returns the port and the folder."""
        folder = os.path.join(self.tmp, "received")
        port = free_port()
        os.makedirs(os.path.dirname(self.settings), exist_ok=True)
        write_ftp_settings(self.settings, port, folder, last_state, last_active_tab=0)
        return port, folder

    def serve(self, argv):
        """Starts the installed program serving FTP with a settings file of
        the user's AppData; returns the program and the folder it fills."""
        port, folder = self.write_settings()
        program = Started([ARGS.wine, *argv], env=self.env)
        self.addCleanup(program.kill)
        self.assertTrue(program.wait_for("헤드리스 모드") and program.proc.poll() is None, program.output())
        return program, port, folder

    def upload(self, port, name, data):
        """One file sent to the FTP server on `port` as the printer would."""
        f = ftplib.FTP(timeout=30)
        f.connect("127.0.0.1", port)
        f.login("bob", "s3cret-pw")
        f.storbinary(f"STOR {name}", io.BytesIO(data))
        f.quit()

    def wait_listening(self, port, limit=60):
        """True once something accepts connections on `port`."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=2).close()
                return True
            except OSError:
                time.sleep(0.2)
        return False

    def listening(self, port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=2).close()
            return True
        except OSError:
            return False

    def installed_state(self):
        """What an install that refused must leave as it was: the files'
        times, the uninstaller's, the uninstall registration."""
        times = {p: os.stat(os.path.join(self.install_dir, p)).st_mtime_ns for p in INSTALLED}
        return times, self.reg_value(UNINSTALL_KEY, "DisplayVersion")

    def our_uninstall_entries(self):
        """The uninstall registrations whose DisplayName is the program's."""
        r = self.wine(["reg", "query", UNINSTALL_ROOT], check=False)
        keys = [line.strip() for line in r.stdout.decode("utf-8", "replace").splitlines()
                if line.strip().upper().startswith("HKEY_LOCAL_MACHINE") and line.strip() != UNINSTALL_ROOT]
        return [k for k in keys if self.reg_value(k, "DisplayName") == "Orvalis Printer Receiver"]

    def console_windows(self):
        """The console windows wine shows on the display (its conhost makes
        one for a console program that has none from its parent)."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
        return [line.strip() for line in tree.splitlines() if '("conhost.exe"' in line]

    def wait_for_window(self, title, limit=60):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
            if f'"{title}"' in tree:
                return True
            time.sleep(0.3)
        return False

    def start_detached(self, argv):
        """Runs `wine start ...` as a desktop would start a program: the
        program gets no standard streams from the test (it would hold the
        test's pipes open for as long as it runs)."""
        r = subprocess.run([ARGS.wine, *argv], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=120, check=False)
        self.assertEqual(r.returncode, 0, argv)

    def restart_wine_session(self):
        """Ends every program of the prefix and starts an empty session."""
        self.end_wine()
        subprocess.run([ARGS.wineserver, "-p60"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)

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

    def closes_running_programs(self):
        """A running headless server is asked to close: the installer (here
        the same version again) and the uninstaller go on and succeed. A
        headless server is not started again (whoever started it decides)."""
        for argv in SERVING:
            with self.subTest(os.path.basename(argv[0])):
                program, port, _ = self.serve(argv)
                r = self.wine([ARGS.installer, "/S"], check=False)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(program.exit_code(60), 0, program.output())
                self.assertTrue(program.wait_for("프로그램 종료 요청 받음", 10), program.output())
                self.assertFalse(self.listening(port))
                missing = [p for p in INSTALLED if not os.path.isfile(os.path.join(self.install_dir, p))]
                self.assertEqual(missing, [])

    def refused_while_held(self):
        """A program the installer cannot ask to close (one of another
        session, here a process holding the executable as a running image
        does): neither the uninstaller nor an install changes anything."""
        uninstaller = os.path.join(self.install_dir, "Uninstall.exe")
        for name in (f"{APP}.exe", f"{APP}-headless.exe"):
            with self.subTest(name):
                # It holds the file until its standard input ends.
                holder = subprocess.Popen([ARGS.wine, ARGS.hold_file, "--no-write-sharing", rf"{WIN_DIR}\{name}"],
                                          env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                          stderr=subprocess.STDOUT)
                self.addCleanup(self.release, holder)
                self.assertEqual(holder.stdout.readline().strip(), b"HELD")
                try:
                    before = self.installed_state()
                    written = os.stat(uninstaller).st_mtime_ns
                    # _?= runs the uninstaller in place, so its exit code is
                    # the run's (without it the first process only starts a
                    # copy). It takes the rest of the command line unquoted,
                    # which wine writes so only for arguments without a space.
                    r = self.wine([rf"{WIN_DIR}\Uninstall.exe", "/S", *f"_?={WIN_DIR}".split(" ")], check=False)
                    self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                    r = self.wine([ARGS.installer, "/S"], check=False)
                    self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                    self.assertEqual(self.installed_state(), before)
                    # The installer writes its uninstaller again on every run.
                    self.assertEqual(os.stat(uninstaller).st_mtime_ns, written)
                    self.assertEqual(self.reg_value(UNINSTALL_KEY, "UninstallString"),
                                     rf'"{WIN_DIR}\Uninstall.exe"')
                finally:
                    self.release(holder)

    @staticmethod
    def release(holder):
        if holder.poll() is None:
            holder.stdin.close()
            holder.wait(timeout=120)
        holder.stdout.close()

    def test_silent_install_serve_and_uninstall(self):
        self.wine([ARGS.installer, "/S"])
        missing = [p for p in INSTALLED if not os.path.isfile(os.path.join(self.install_dir, p))]
        self.assertEqual(missing, [])
        self.assertTrue(os.path.isfile(self.start_menu_link))
        self.assertEqual(self.reg_value(UNINSTALL_KEY, "UninstallString"),
                         rf'"C:\Program Files\{APP}\Uninstall.exe"')

        # What the system's list of programs shows of it.
        self.assertEqual(self.reg_value(UNINSTALL_KEY, "Publisher"), ARGS.company)
        self.assertEqual(self.reg_value(UNINSTALL_KEY, "DisplayIcon"), rf"{WIN_EXE},0")
        self.assertEqual(self.reg_value(UNINSTALL_KEY, "DisplayVersion"), ARGS.version)
        size_kib = int(self.reg_value(UNINSTALL_KEY, "EstimatedSize"), 16)
        on_disk = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(self.install_dir) for f in fs)
        self.assertAlmostEqual(size_kib, on_disk // 1024, delta=on_disk // 1024 // 10)

        self.serve_one_file()
        self.closes_running_programs()
        self.refused_while_held()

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

    def test_upgrade_over_the_running_program_keeps_scanning(self):
        """The windowed program runs the FTP server (started in startup mode,
        as at log-on); a newer installer, silently, closes it, installs and
        starts it again: the server listens on its port again, the settings
        are those of before, and there is one uninstall entry, the new
        version's. The older installer then refuses, changing nothing."""
        self.wine([ARGS.installer, "/S"])
        port, folder = self.write_settings(last_state=True)
        program = Started([ARGS.wine, WIN_EXE, "--startup"], env=self.env)
        self.addCleanup(program.kill)
        self.assertTrue(self.wait_listening(port), program.output())
        self.upload(port, "before.pdf", b"%PDF-1.4 before the upgrade")
        with open(self.settings, encoding="utf-8") as fh:
            settings_before = json.load(fh)

        r = self.wine([ARGS.upgrade_installer, "/S"], check=False)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # It was asked to close the way the Restart Manager asks, and kept its run state.
        self.assertEqual(program.exit_code(60), 0, program.output())
        self.assertTrue(program.wait_for("프로그램 종료 요청 받음", 10), program.output())
        self.assertEqual(self.reg_value(UNINSTALL_KEY, "DisplayVersion"), ARGS.upgrade_version)
        self.assertEqual(len(self.our_uninstall_entries()), 1, self.our_uninstall_entries())

        # The program started again by the installer serves as before.
        self.assertTrue(self.wait_listening(port), "the server did not come back after the upgrade")
        self.upload(port, "after.pdf", b"%PDF-1.4 after the upgrade")
        with open(os.path.join(folder, "after.pdf"), "rb") as fh:
            self.assertEqual(fh.read(), b"%PDF-1.4 after the upgrade")
        with open(self.settings, encoding="utf-8") as fh:
            settings_after = json.load(fh)
        # The password is sealed again at every save (a new blob for the same
        # password: the login above used it), and the bookkeeping keys of the
        # first-receipt shortcut live only until the next start by design;
        # everything else is as it was.
        for settings in (settings_before, settings_after):
            settings["ftp"].pop("password")
            for key in [k for k in settings["general"] if k == "install_id" or k.startswith("shortcut_created_")]:
                del settings["general"][key]
        self.assertEqual(settings_after, settings_before)
        self.assertTrue(settings_after["ftp"]["last_state"])

        # An older version does not replace the newer one, and the running
        # program is left alone.
        before = self.installed_state()
        r = self.wine([ARGS.installer, "/S"], check=False)
        self.assertEqual(r.returncode, EXIT_NEWER_INSTALLED, r.stdout + r.stderr)
        self.assertEqual(self.installed_state(), before)
        self.assertEqual(self.reg_value(UNINSTALL_KEY, "DisplayVersion"), ARGS.upgrade_version)
        self.assertTrue(self.listening(port))

        # The uninstaller closes it too, and the port goes with it.
        self.wine([rf"{WIN_DIR}\Uninstall.exe", "/S", *f"_?={WIN_DIR}".split(" ")])
        self.assertFalse(self.listening(port))
        self.assertFalse(os.path.exists(os.path.join(self.install_dir, f"{APP}.exe")))

    def test_no_console_window(self):
        """The windowed program opens no console window, started from its
        Start-menu entry or in startup mode (the autostart entry's form),
        where a console program started the same way gets one."""
        self.wine([ARGS.installer, "/S"])
        self.write_settings()
        link = rf"{START_MENU}\Orvalis Printer Receiver.lnk"
        for how, argv in (("Start-menu entry", ["start", link]), ("startup mode", ["start", WIN_EXE, "--startup"])):
            with self.subTest(how):
                self.restart_wine_session()
                self.start_detached(argv)
                self.assertTrue(self.wait_for_window("Orvalis Scan Utility session"), f"{how}: the program did not start")
                # The window has come up (or gone to the tray): a console would be there by now.
                time.sleep(3)
                self.assertEqual(self.console_windows(), [])
        # The check sees a console where there is one: the headless program's.
        self.restart_wine_session()
        self.start_detached(["start", rf"{WIN_DIR}\{APP}-headless.exe", "--server", "ftp"])
        self.assertTrue(self.wait_for_window("Orvalis Scan Utility headless session"))
        deadline = time.monotonic() + 30
        while not self.console_windows() and time.monotonic() < deadline:
            time.sleep(0.3)
        self.assertNotEqual(self.console_windows(), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--wineboot", required=True)
    parser.add_argument("--upgrade-installer", required=True, help="the same installer, one version newer")
    parser.add_argument("--upgrade-version", required=True)
    parser.add_argument("--version", required=True, help="the version of --installer")
    parser.add_argument("--company", required=True)
    parser.add_argument("--hold-file", required=True, help="the hold_file test helper")
    ARGS, rest = parser.parse_known_args()
    # The first failure ends the run with its message: a later case waiting
    # on what the failed one left behind would only reach ctest's time limit.
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, failfast=True)
