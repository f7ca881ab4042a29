"""End-to-end run of the real program on a virtual X display.

Each case starts its own Xvfb server with a tray host (trayer) in it, so that
the program finds a system tray, then drives the program the way a user does:
real pointer clicks sent with xdotool on the window and on the tray icon, and
a real FTP client (curl) that uploads a file. The folder dialog is opened and
checked for readable colours. One more case runs on a display without a tray
host, where closing the window must end the program. Screenshots of every
step are written to the folder given with --screenshots (the build tree's
tests/e2e/screenshots under ctest).

The buttons are found on the screen, not assumed: every click starts from the
spot where the window layout places the control and is checked against the
screenshot (the control's colours must be under the pointer) before it is
sent; what the click did is then checked through the program's log, its
windows and the received file."""

import argparse
import ctypes
import ctypes.util
import glob
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from apphelper import Program, TempEnv  # noqa: E402

EXE = None
SHOTS = None

SCREEN_W, SCREEN_H = 1024, 768
MAIN_TITLE = "Orvalis Scan Utility"
APP_CLASS = "OrvalisScanUtility"

# Spots inside the controls, relative to the main window's top-left corner
# (the window is a fixed 530 x 398). The address row with the port check
# button is the first row of the FTP tab's white panel; the start button is
# the right-most control of the button row; the close button is the last one
# of the title bar (18 x 18, 10 px from the right edge, bar 50 px high).
PORT_CHECK_SPOT = (455, 172)
FIND_SPOT = (455, 219)
FOLDER_FIELD_SPOT = (250, 219)
START_SPOT = (455, 336)
FOLDER_DIALOG_TITLE = "저장 폴더 선택"
CLOSE_SPOT = (511, 25)


def wait_until(condition, timeout, what, interval=0.1):
    """Polls `condition` until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]


# ------------------------------------------------------------------ screen


class Shot:
    """One screenshot, with its pixels for colour checks."""

    def __init__(self, ppm):
        # P6 header: magic, width, height, maximum value, one white space.
        fields, pos = [], 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            if ppm[pos:pos + 1] == b"#":
                pos = ppm.index(b"\n", pos) + 1
                continue
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError("unexpected screenshot format")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = ppm[pos + 1:]

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            return (0, 0, 0)
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def count(self, x0, y0, x1, y1, predicate):
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if predicate(self.pixel(x, y)))

    def find_control(self, spot, predicate, radius=25, gap=8):
        """The rectangle (x0, y0, x1, y1) of the patch of pixels matching
        `predicate` at or near `spot`; letters inside the patch (runs of up to
        `gap` other pixels) count as part of it. None if nothing matches."""
        sx, sy = spot
        start = None
        for r in range(radius + 1):
            for dy in range(-r, r + 1):
                for dx in range(-r, r + 1):
                    if max(abs(dx), abs(dy)) == r and predicate(self.pixel(sx + dx, sy + dy)):
                        start = (sx + dx, sy + dy)
                        break
                if start:
                    break
            if start:
                break
        if not start:
            return None

        def extent(x, y, step_x, step_y):
            last, misses = (x, y), 0
            while misses <= gap:
                x, y = x + step_x, y + step_y
                if not (0 <= x < self.width and 0 <= y < self.height):
                    break
                if predicate(self.pixel(x, y)):
                    last, misses = (x, y), 0
                else:
                    misses += 1
            return last

        x, y = start
        x0, x1 = extent(x, y, -1, 0)[0], extent(x, y, 1, 0)[0]
        cx = (x0 + x1) // 2
        y0, y1 = extent(cx, y, 0, -1)[1], extent(cx, y, 0, 1)[1]
        return (x0, y0, x1, y1)


def is_red(p):
    r, g, b = p
    return r >= 150 and r - g >= 80 and r - b >= 80


def is_coloured(p):
    """Any strongly coloured or dark pixel: the start button in both of its
    looks (flat green, or the dark-to-red artwork), not the light panel."""
    return max(p) - min(p) >= 25


def is_status_green(p):
    r, g, b = p
    return g >= 120 and g - r >= 60 and g - b >= 30


def click_point(rect):
    x0, y0, x1, y1 = rect
    return ((x0 + x1) // 2, (y0 + y1) // 2)


class Desktop:
    """A private Xvfb display with a tray host; the X tools run against it."""

    def __init__(self, env, tray=True):
        self.env = env
        self.procs = []
        read_fd, write_fd = os.pipe()
        # -displayfd: the server picks a free display number and tells it.
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, env=env)
        self.procs.append(xvfb)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number.isdigit():
            raise AssertionError("Xvfb did not report a display number")
        self.display = ":" + number
        self.env = dict(env, DISPLAY=self.display)

        if not tray:
            return
        # The tray host: a small panel in the top-right corner, away from the
        # main window, which opens at the top-left corner.
        self.procs.append(subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100",
             "--heighttype", "pixel", "--height", "32", "--transparent", "false"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env))
        wait_until(self.tray_selection_owned, 20, "the tray host to take the system tray selection")

    def tray_selection_owned(self):
        """True once a client owns _NET_SYSTEM_TRAY_S0, the selection by which
        a system tray announces itself on screen 0."""
        lib = ctypes.util.find_library("X11") or "libX11.so.6"
        x11 = ctypes.CDLL(lib)
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XGetSelectionOwner.restype = ctypes.c_ulong
        x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        dpy = x11.XOpenDisplay(self.display.encode())
        if not dpy:
            return False
        try:
            atom = x11.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S0", 0)
            return x11.XGetSelectionOwner(dpy, atom) != 0
        finally:
            x11.XCloseDisplay(dpy)

    def run(self, *argv):
        return subprocess.run(list(argv), env=self.env, capture_output=True, timeout=30)

    def windows(self):
        """Every window of the tree: dicts with id, name, classes, size, the
        absolute position and depth (1 for children of the root window)."""
        out = self.run("xwininfo", "-root", "-tree").stdout.decode("utf-8", "replace")
        found = []
        line_re = re.compile(r'^(\s+)(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((.*)\)\s+'
                             r'(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)')
        for line in out.splitlines():
            m = line_re.match(line)
            if not m:
                continue
            indent, wid, name, classes, w, h, x, y = m.groups()
            found.append({
                "id": wid, "name": name or "", "classes": re.findall(r'"([^"]*)"', classes),
                "w": int(w), "h": int(h), "x": int(x), "y": int(y), "depth": (len(indent) - 5) // 3 + 1,
            })
        return found

    def viewable(self, wid):
        out = self.run("xwininfo", "-id", wid).stdout.decode("utf-8", "replace")
        return "Map State: IsViewable" in out

    def main_window(self):
        return self.top_window(MAIN_TITLE)

    def top_window(self, name):
        for w in self.windows():
            if w["depth"] == 1 and w["name"] == name and APP_CLASS in w["classes"]:
                return w
        return None

    def tray_icon(self):
        """The program's icon window, embedded inside the tray host's panel."""
        for w in self.windows():
            if w["depth"] > 1 and APP_CLASS in w["classes"] and 8 <= w["w"] <= 64 and 8 <= w["h"] <= 64:
                return w
        return None

    def popups(self):
        """The program's viewable top-level windows other than the main window:
        the tray menu while it is open, a notification balloon while shown."""
        return [w for w in self.windows()
                if w["depth"] == 1 and APP_CLASS in w["classes"] and w["name"] != MAIN_TITLE
                and w["w"] > 20 and w["h"] > 20 and self.viewable(w["id"])]

    def grab(self):
        return Shot(self.run("import", "-window", "root", "-depth", "8", "ppm:-").stdout)

    def save(self, path):
        result = self.run("import", "-window", "root", path)
        if result.returncode != 0:
            raise AssertionError("screenshot failed: " + result.stderr.decode(errors="replace"))

    def key(self, name):
        self.run("xdotool", "key", name)

    def click(self, x, y, button=1, repeat=1):
        # Move first, then press: the pointer crosses into the control, which
        # is what a user's pointer does too.
        self.run("xdotool", "mousemove", str(x), str(y))
        self.run("xdotool", "click", "--repeat", str(repeat), "--delay", "80", str(button))

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


# -------------------------------------------------------------------- cases


class GuiCase(unittest.TestCase):
    # A desktop without a tray host (GNOME without a tray extension).
    WITH_TRAY = True

    def setUp(self):
        self.tmp = TempEnv()
        self.addCleanup(self.tmp.cleanup)
        self.folder = os.path.join(self.tmp.root, "받은 스캔")
        os.makedirs(self.folder)
        self.port = free_port()
        self.settings_path = os.path.join(self.tmp.home, ".config", "OrvalisScanUtility", "settings.json")
        os.makedirs(os.path.dirname(self.settings_path))
        # Blank credentials: the FTP tab switches itself to anonymous mode.
        with open(self.settings_path, "w") as f:
            json.dump({"general": {"last_active_tab": 0},
                       "ftp": {"port": self.port, "folder": self.folder, "username": "", "password": ""}}, f)

        env = self.tmp.environ(QT_QPA_PLATFORM="xcb",
                               PROGRAMDATA=os.path.join(self.tmp.root, "programdata"),
                               APPDATA=os.path.join(self.tmp.root, "appdata"))
        # No session bus: Qt then uses the X11 tray protocol of the tray host
        # instead of looking for a StatusNotifier host.
        for name in ("DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORMTHEME", "SESSION_MANAGER"):
            env.pop(name, None)
        self.desktop = Desktop(env, tray=self.WITH_TRAY)
        self.addCleanup(self.desktop.close)

        self.shot_prefix = self.id().split(".")[-1].replace("test_", "")
        self.step = 0
        os.makedirs(SHOTS, exist_ok=True)
        for old in glob.glob(os.path.join(SHOTS, self.shot_prefix + "_*.png")):
            os.remove(old)
        self.program = None

    def tearDown(self):
        if self.program and self.program.proc.poll() is None:
            self.program.kill_and_release()

    def steps(self, body):
        """Runs the case's steps; a failure leaves a screenshot of the screen
        as it was and the program's output."""
        try:
            body()
        except BaseException:
            try:
                self.screenshot("FAILED")
            except Exception:  # noqa: BLE001 - the display may be gone already
                pass
            if self.program:
                print("---- program output ----\n" + self.program.output()[-20000:], file=sys.stderr)
            raise

    # ---- steps

    def screenshot(self, label):
        self.step += 1
        path = os.path.join(SHOTS, f"{self.shot_prefix}_{self.step:02d}_{label}.png")
        self.desktop.save(path)
        return path

    def start_program(self):
        self.program = Program([EXE], self.desktop.env)
        self.program.wait_for("Application initialization completed", timeout=60)
        if self.WITH_TRAY:
            self.assertNotIn("시스템 트레이를 사용할 수 없음", self.program.output(),
                             "the program found no system tray although the tray host runs")
        main = wait_until(lambda: (w := self.desktop.main_window()) and self.desktop.viewable(w["id"]) and w,
                          30, "the main window to be shown")
        self.assertEqual((main["w"], main["h"]), (530, 398))
        if self.WITH_TRAY:
            wait_until(self.desktop.tray_icon, 30, "the tray icon to be embedded in the tray host")
        self.main = main
        # The window is drawn once the address refresh after showing ran.
        self.program.wait_for("윈도우 표시시 IP 주소 새로고침", timeout=30)
        self.screenshot("window_shown")

    def at(self, spot):
        return (self.main["x"] + spot[0], self.main["y"] + spot[1])

    def find(self, what, spot, predicate):
        """The control at the window-relative `spot`, found on the screen."""
        shot = self.desktop.grab()
        rect = shot.find_control(self.at(spot), predicate)
        self.assertIsNotNone(rect, f"{what} not found on the screen near {self.at(spot)}")
        x0, y0, x1, y1 = rect
        self.assertTrue(30 <= x1 - x0 <= 220 and 15 <= y1 - y0 <= 50,
                        f"{what}: the patch {rect} found on the screen is not button-sized")
        return rect

    def start_ftp_from_tab(self):
        """Presses 포트확인, waits for the free port to be confirmed, presses
        서버 시작 ▶ and waits for the server to listen."""
        check = self.find("the port check button", PORT_CHECK_SPOT, is_red)
        self.desktop.click(*click_point(check))
        self.program.wait_for(f"포트 {self.port} 확인 시작", timeout=20)
        self.program.wait_for(f"Port {self.port} is available", timeout=30)
        # The result reaches the tab through the event loop: the green
        # "확인됨" appears in the address row, left of the port field.
        x0, y0, _, y1 = check
        left = self.main["x"] + 150
        wait_until(lambda: self.desktop.grab().count(left, y0 - 4, x0 - 60, y1 + 4, is_status_green) >= 10,
                   20, "the port status 확인됨 to be shown")
        self.screenshot("port_checked")

        start = self.find("the start button", START_SPOT, is_coloured)
        self.desktop.click(*click_point(start))
        line = self.program.wait_for("FTP server started on port", timeout=30)
        self.assertIn(f"FTP server started on port {self.port}", line)
        self.program.wait_for("🟦 FTP 서버 시작 완료", timeout=30)
        self.assertIn("Anonymous 모드로 자동 전환합니다", self.program.output())
        with open(self.settings_path) as f:
            self.assertTrue(json.load(f)["ftp"]["last_state"], "ftp.last_state not set while the server runs")
        # The start button turns to its pressed-off look once the tab knows.
        self.screenshot("server_running")

    def upload(self, name, data):
        src = os.path.join(self.tmp.tmp, name)
        with open(src, "wb") as f:
            f.write(data)
        result = subprocess.run(
            ["curl", "-sS", "--max-time", "60", "-T", src, f"ftp://127.0.0.1:{self.port}/{name}"],
            capture_output=True, text=True, timeout=90, stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, "curl upload failed: " + result.stderr)
        dest = os.path.join(self.folder, name)
        with open(dest, "rb") as f:
            self.assertTrue(f.read() == data, f"{dest} differs from what curl sent")
        # The tray tells of the arrival once no other file follows within 3 s;
        # waiting for it also keeps its balloon from popping up mid-step later.
        self.program.wait_for(f"파일 수신 알림: {name} (", timeout=30)

    def open_tray_menu(self):
        icon = self.desktop.tray_icon()
        self.assertIsNotNone(icon, "the tray icon is gone")
        # A notification balloon may still be up; the menu is the popup that
        # the right click brings.
        before = {w["id"] for w in self.desktop.popups()}
        self.desktop.click(icon["x"] + icon["w"] // 2, icon["y"] + icon["h"] // 2, button=3)
        menus = wait_until(lambda: [w for w in self.desktop.popups() if w["id"] not in before],
                           20, "the tray menu to open")
        self.assertEqual(len(menus), 1, f"more than one new popup: {menus}")
        self.screenshot("tray_menu")
        return menus[0]

    def quit_from_tray(self, server_running=True):
        menu = self.open_tray_menu()
        # 종료 is the menu's last entry.
        self.desktop.click(menu["x"] + menu["w"] // 2, menu["y"] + menu["h"] - 12)
        self.program.wait_for("System tray exit requested", timeout=20)
        out = self.check_quit_sequence("after_quit", server_running)
        self.assertIn(f"FTP server running before exit: {server_running}", out)

    def check_quit_sequence(self, label, server_running):
        """The program ends through its quit sequence: exit code 0, the FTP
        server stopped, its run state cleared, no forced exit. The output."""
        rc = self.program.wait(timeout=30)
        self.screenshot(label)
        out = self.program.output()
        self.assertEqual(rc, 0, f"exit code ({label})")
        if server_running:
            self.assertIn("Stopping FTP server...", out)
        self.assertIn("========== 애플리케이션 종료 완료 ==========", out)
        self.assertNotIn("Force exit triggered", out)
        with open(self.settings_path) as f:
            self.assertIs(json.load(f)["ftp"].get("last_state", False), False, f"ftp.last_state ({label})")
        return out

    # ---- cases

    def test_start_from_tab_receive_and_quit_from_tray(self):
        self.steps(self.start_receive_quit)

    def start_receive_quit(self):
        self.start_program()
        self.start_ftp_from_tab()
        self.upload("scan_0001.pdf", os.urandom(3 * 1024 * 1024 + 17))
        self.screenshot("file_received")
        self.quit_from_tray()
        # The server is gone with the program.
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.port), timeout=5).close()

    def test_close_hides_to_tray_and_server_keeps_running(self):
        self.steps(self.close_to_tray)

    def close_to_tray(self):
        self.start_program()
        self.start_ftp_from_tab()

        self.desktop.click(*self.at(CLOSE_SPOT))
        wait_until(lambda: not self.desktop.viewable(self.main["id"]), 20, "the main window to be hidden")
        self.screenshot("closed_to_tray")
        self.assertIsNone(self.program.proc.poll(), "the program ended when its window was closed")
        self.assertIsNotNone(self.desktop.tray_icon(), "no tray icon after closing the window")
        # The server still receives.
        self.upload("scan_after_close.jpg", os.urandom(512 * 1024 + 3))
        self.assertNotIn("FTP 서버 중지 완료", self.program.output())

        # A double click on the tray icon brings the window back.
        icon = self.desktop.tray_icon()
        self.desktop.click(icon["x"] + icon["w"] // 2, icon["y"] + icon["h"] // 2, repeat=2)
        wait_until(lambda: self.desktop.viewable(self.main["id"]), 20, "the window to come back on double click")
        self.screenshot("reopened")
        self.quit_from_tray()

    def test_folder_dialog_is_readable(self):
        self.steps(self.folder_dialog)

    def folder_dialog(self):
        self.start_program()
        find = self.find("the folder button 찾기", FIND_SPOT, is_red)
        self.desktop.click(*click_point(find))
        dialog = wait_until(lambda: (w := self.desktop.top_window(FOLDER_DIALOG_TITLE))
                            and self.desktop.viewable(w["id"]) and w, 30, "the folder dialog to open")
        time.sleep(1)  # let it finish painting its folder list
        self.screenshot("folder_dialog")
        self.assert_readable("the folder dialog", dialog, min_area=10000)
        self.desktop.key("Escape")
        wait_until(lambda: not ((w := self.desktop.top_window(FOLDER_DIALOG_TITLE)) and self.desktop.viewable(w["id"])),
                   20, "the folder dialog to close")
        self.screenshot("folder_dialog_closed")

        # The folder field's context menu, opened by a right click.
        before = {w["id"] for w in self.desktop.popups()}
        self.desktop.click(*self.at(FOLDER_FIELD_SPOT), button=3)
        menus = wait_until(lambda: [w for w in self.desktop.popups() if w["id"] not in before],
                           20, "the folder field's context menu to open")
        time.sleep(0.5)
        self.screenshot("context_menu")
        self.assert_readable("the context menu", menus[0], min_area=2000)
        self.desktop.key("Escape")
        wait_until(lambda: not [w for w in self.desktop.popups() if w["id"] not in before],
                   20, "the context menu to close")
        self.quit_from_tray(server_running=False)

    def assert_readable(self, what, window, min_area):
        """The window is drawn mostly light with dark text on it."""
        shot = self.desktop.grab()
        x0, y0 = max(window["x"], 0), max(window["y"], 0)
        x1, y1 = min(window["x"] + window["w"], shot.width), min(window["y"] + window["h"], shot.height)
        area = (x1 - x0) * (y1 - y0)
        self.assertGreater(area, min_area, f"{what} is too small: {window}")
        light = shot.count(x0, y0, x1, y1, lambda p: min(p) >= 200)
        dark = shot.count(x0, y0, x1, y1, lambda p: max(p) <= 90)
        self.assertGreater(light, area // 2, f"{what} is not drawn light")
        self.assertGreater(dark, 30, f"no dark text in {what}")
        self.assertLess(dark, area // 3, f"{what} is mostly dark")

    def test_sigterm_keeps_run_state_and_startup_restores_in_tray(self):
        self.steps(self.sigterm_then_startup)

    def sigterm_then_startup(self):
        # A log-off ends the program with SIGTERM: the server closes, the run
        # state stays, so the start at the next log-in brings the server back.
        self.start_program()
        self.start_ftp_from_tab()
        self.assertEqual(self.program.stop(signal.SIGTERM), 0, "exit code after SIGTERM")
        self.assertIn("종료 요청 신호 받음", self.program.output())
        with open(self.settings_path) as f:
            self.assertIs(json.load(f)["ftp"]["last_state"], True, "ftp.last_state after SIGTERM")
        wait_until(lambda: self.desktop.tray_icon() is None, 20, "the tray icon to go with the program")
        self.screenshot("after_sigterm")

        self.program = Program([EXE, "--startup"], self.desktop.env)
        self.program.wait_for("Application initialization completed", timeout=60)
        self.program.wait_for("창을 시스템 트레이로 숨김", timeout=30)
        self.program.wait_for("FTP 서버 복원", timeout=30)
        self.program.wait_for(f"FTP server started on port {self.port}", timeout=30)
        wait_until(self.desktop.tray_icon, 30, "the tray icon to be embedded in the tray host")
        self.upload("scan_after_login.pdf", os.urandom(256 * 1024 + 5))
        main = self.desktop.main_window()
        self.assertFalse(main and self.desktop.viewable(main["id"]), "the window is shown in startup mode")
        self.screenshot("startup_in_tray")
        self.quit_from_tray()


class NoTrayCase(GuiCase):
    """The same program on a desktop that has no system tray."""

    WITH_TRAY = False

    # The cases of the tray desktop need its tray; only this one runs here.
    test_start_from_tab_receive_and_quit_from_tray = None
    test_close_hides_to_tray_and_server_keeps_running = None
    test_folder_dialog_is_readable = None
    test_sigterm_keeps_run_state_and_startup_restores_in_tray = None

    def test_close_ends_the_program(self):
        self.steps(self.close_ends)

    def close_ends(self):
        self.start_program()
        self.start_ftp_from_tab()
        self.desktop.click(*self.at(CLOSE_SPOT))
        out = self.check_quit_sequence("after_close", server_running=True)
        self.assertEqual(out.count("시스템 트레이를 사용할 수 없음"), 1, "the missing tray is not logged once")
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.port), timeout=5).close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--screenshots", required=True)
    args, rest = parser.parse_known_args()
    EXE = os.path.abspath(args.exe)
    SHOTS = os.path.abspath(args.screenshots)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
