"""The real program on a virtual X display whose system tray comes and goes
while the program runs: a panel that starts after the program (the autostart
entry runs before the panel at log-on), a tray host that dies.

Built on the desktop and the steps of test_e2e_gui.py: the program is driven
by real clicks (xdotool) and checked through its log, its windows on the
screen, its settings file and a real FTP client. Screenshots of every step
go to the folder given with --screenshots."""

import argparse
import ftplib
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e_gui as gui  # noqa: E402


def start_tray(desktop):
    """Starts a tray host on `desktop` and waits until it owns the tray
    selection; returns its process."""
    proc = subprocess.Popen(
        ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100",
         "--heighttype", "pixel", "--height", "32", "--transparent", "false"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=desktop.env)
    desktop.procs.append(proc)
    gui.wait_until(desktop.tray_selection_owned, 20, "the tray host to take the system tray selection")
    return proc


def kill_tray(desktop, proc):
    """Ends the tray host the way a crash does (SIGKILL)."""
    proc.kill()
    proc.wait(timeout=10)
    gui.wait_until(lambda: not desktop.tray_selection_owned(), 20, "the tray selection to be free")


class TrayCase(gui.GuiCase):
    """Cases on a desktop that starts without a tray host."""

    WITH_TRAY = False

    def write_settings(self, **ftp):
        with open(self.settings_path) as f:
            settings = json.load(f)
        settings["ftp"].update(ftp)
        with open(self.settings_path, "w") as f:
            json.dump(settings, f)

    def settings(self):
        with open(self.settings_path) as f:
            return json.load(f)

    def ftp_login(self):
        """An FTP client logs in (anonymously) and lists the folder."""
        with ftplib.FTP() as client:
            client.connect("127.0.0.1", self.port, timeout=30)
            client.login()
            client.nlst()

    def wait_window(self, viewable, what):
        def check():
            w = self.desktop.main_window()
            return w if w and self.desktop.viewable(w["id"]) == viewable else None
        return gui.wait_until(check, 30, what)

    def open_window_from_tray(self):
        icon = gui.wait_until(self.desktop.tray_icon, 30, "the tray icon to be embedded in the tray host")
        self.desktop.click(icon["x"] + icon["w"] // 2, icon["y"] + icon["h"] // 2, repeat=2)
        self.main = self.wait_window(True, "the window to open on a double click on the tray icon")
        self.program.wait_for("윈도우 표시시 IP 주소 새로고침", timeout=30)

    def start_in_startup_mode(self):
        """Starts the program as the autostart entry does, with the FTP
        server's run state set, and waits for the server to be restored."""
        self.write_settings(last_state=True)
        self.program = gui.Program([gui.EXE, "--startup"], self.desktop.env)
        self.program.wait_for("Application initialization completed", timeout=60)
        self.program.wait_for("FTP 서버 복원", timeout=30)
        self.program.wait_for(f"FTP server started on port {self.port}", timeout=30)

    # ---- cases

    def test_a_tray_that_comes_late_takes_the_closed_window(self):
        self.steps(self.late_tray)

    def late_tray(self):
        self.start_in_startup_mode()
        self.assertIn("시스템 트레이를 사용할 수 없음", self.program.output())
        self.program.wait_for("시스템 트레이가 없어 창을 최소화함", timeout=30)
        self.screenshot("started_without_tray")

        # The panel starts: the icon docks and the program knows the tray.
        start_tray(self.desktop)
        self.program.wait_for("시스템 트레이가 나타남", timeout=30)
        self.open_window_from_tray()
        self.screenshot("window_opened_from_the_late_tray")

        # Closing the window now hides it to the tray: the program and its
        # server go on, and the run state stays for the next log-on.
        self.desktop.click(*self.at(gui.CLOSE_SPOT))
        self.wait_window(False, "the main window to be hidden")
        self.screenshot("closed_to_the_late_tray")
        self.ftp_login()
        self.upload("scan_after_close.pdf", os.urandom(64 * 1024 + 1))
        self.assertIsNone(self.program.proc.poll(), "the program ended when its window was closed")
        self.assertNotIn("애플리케이션 종료 시작", self.program.output())
        self.assertIs(self.settings()["ftp"]["last_state"], True, "ftp.last_state after the close")
        self.quit_from_tray()


def load_tests(loader, standard_tests, pattern):
    """Only the cases of this file, not those TrayCase inherits."""
    suite = unittest.TestSuite()
    for cls in (TrayCase,):
        for name in loader.getTestCaseNames(cls):
            if name in cls.__dict__:
                suite.addTest(cls(name))
    return suite


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--screenshots", required=True)
    args, rest = parser.parse_known_args()
    gui.EXE = os.path.abspath(args.exe)
    gui.SHOTS = os.path.abspath(args.screenshots)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
