"""The real program on a virtual X display whose system tray comes and goes
while the program runs: a panel that starts after the program (the autostart
entry runs before the panel at log-on), a tray host that dies; and a second
start of the program, which brings the running window forward where there is
no tray (on a desktop with a window manager, openbox, that really minimises).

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


def start_window_manager(desktop):
    """Starts openbox, which really minimises (unmaps) a window, and waits
    until it manages the screen."""
    desktop.procs.append(subprocess.Popen(
        ["openbox", "--sm-disable"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, env=desktop.env))
    gui.wait_until(lambda: b"window id #" in desktop.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout,
                   20, "the window manager to take the screen")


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

    def main_window(self):
        """The main window at any depth: a window manager puts it in a frame."""
        for w in self.desktop.windows():
            if w["name"] == gui.MAIN_TITLE and gui.APP_CLASS in w["classes"] and (w["w"], w["h"]) == (530, 398):
                return w
        return None

    def wait_window(self, viewable, what):
        def check():
            w = self.main_window()
            return w if w and self.desktop.viewable(w["id"]) == viewable else None
        return gui.wait_until(check, 30, what)

    def second_start(self):
        """Starts the program once more, as the user does, and closes the
        notice it shows with Return; returns the notice's text, read from
        the second program's log, once it has ended with exit code 0."""
        second = gui.Program([gui.EXE], self.desktop.env)
        try:
            line = second.wait_for("사용자에게 중복 실행 알림 표시", timeout=60)
            box = gui.wait_until(lambda: (w := self.desktop.top_window("실행 중") or self.frame_child("실행 중"))
                                 and self.desktop.viewable(w["id"]) and w, 30, "the notice to open")
            self.screenshot("second_start_notice")
            self.desktop.run("xdotool", "windowfocus", "--sync", box["id"])
            self.desktop.key("Return")
            self.assertEqual(second.wait(timeout=30), 0, second.output())
        finally:
            if second.proc.poll() is None:
                second.kill_and_release()
        self.assertIn("ORVALIS SCAN UTILITY 프로그램 종료 (중복 실행 방지)", second.output())
        return line.split("알림 표시: ", 1)[1]

    def frame_child(self, name):
        for w in self.desktop.windows():
            if w["name"] == name and gui.APP_CLASS in w["classes"]:
                return w
        return None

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


    def test_the_window_comes_back_when_the_tray_host_dies(self):
        self.steps(self.tray_host_dies)

    def tray_host_dies(self):
        tray = start_tray(self.desktop)
        self.start_program()
        gui.wait_until(self.desktop.tray_icon, 30, "the tray icon to be embedded in the tray host")
        self.start_ftp_from_tab()
        self.desktop.click(*self.at(gui.CLOSE_SPOT))
        self.wait_window(False, "the main window to be hidden in the tray")

        # A second start while the window lies in the tray: the notice
        # points to the tray, the window stays where it is.
        notice = self.second_start()
        self.assertEqual(notice, "Orvalis Scan Utility가 이미 실행 중입니다. 시스템 트레이에서 찾을 수 있습니다.")
        self.program.wait_for("다시 실행됨 - 시스템 트레이에 있으므로 창은 그대로 둠", timeout=30)
        self.assertFalse(self.desktop.viewable(self.main["id"]), "the window came out of the tray")

        # The tray host dies: the hidden window comes back by itself.
        kill_tray(self.desktop, tray)
        self.program.wait_for("시스템 트레이가 사라짐", timeout=30)
        self.program.wait_for("숨겨진 창을 다시 표시함", timeout=30)
        self.main = self.wait_window(True, "the hidden window to come back")
        self.screenshot("window_back_without_tray")
        self.ftp_login()

        # Without a tray, closing the window ends the program.
        self.desktop.click(*self.at(gui.CLOSE_SPOT))
        self.check_quit_sequence("closed_without_tray", server_running=True)

    def test_a_second_start_brings_the_window_forward_without_a_tray(self):
        self.steps(self.second_start_without_tray)

    def second_start_without_tray(self):
        start_window_manager(self.desktop)
        self.start_in_startup_mode()
        self.program.wait_for("시스템 트레이가 없어 창을 최소화함", timeout=30)
        self.wait_window(False, "the window to be minimised by the window manager")
        self.screenshot("minimised_without_tray")

        notice = self.second_start()
        self.assertNotIn("트레이", notice)
        self.assertEqual(notice, "Orvalis Scan Utility가 이미 실행 중입니다. 실행 중인 창을 앞으로 가져왔습니다.")
        self.program.wait_for("다시 실행됨 - 시스템 트레이가 없어 창을 앞으로 가져옴", timeout=30)
        self.main = self.wait_window(True, "the window to come forward")
        self.screenshot("brought_forward")
        # The restored server kept running throughout.
        self.ftp_login()
        self.assertIs(self.settings()["ftp"]["last_state"], True)
        self.program.wait_for("윈도우 표시시 IP 주소 새로고침", timeout=30)
        self.desktop.click(*self.at(gui.CLOSE_SPOT))
        self.check_quit_sequence("closed_without_tray", server_running=True)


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
