"""The real program on a virtual X display, as a desktop without a
compositing manager shows it and as a screen reader reads it.

Built on the desktop of test_e2e_gui.py (a private Xvfb, here without a tray
host). The rounded window's corners: on a display without a compositing
manager they would come out black, so the program cuts them off with a window
mask and the screen shows what lies below (the root window, painted white
here); with a compositing manager announced on the display (this test takes
its selection, _NET_WM_CM_S0, the way one does) the program keeps the window
unmasked. The accessible names: with a session bus and the accessibility bus
(at-spi2-core) the program's widget tree is read over AT-SPI with pyatspi, as
Orca reads it, and every push button, check box, text field and page tab that
is on the screen has a name. Screenshots of every step go to the folder given
with --screenshots."""

import argparse
import ctypes
import ctypes.util
import json
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e_gui as gui  # noqa: E402

ATSPI_PYTHON = None

# The window's corners, and spots inside it, relative to its top-left corner.
CORNERS = [(0, 0), (1, 1), (529, 0), (528, 1), (0, 397), (1, 396), (529, 397), (528, 396)]
INSIDE = [(265, 25), (265, 200), (5, 200), (524, 200)]


class Xlib:
    """A connection of this test to the display, through libX11."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x = self.x11
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x.XRootWindow.restype = ctypes.c_ulong
        x.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
        x.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        x.XGetSelectionOwner.restype = ctypes.c_ulong
        x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise AssertionError(f"cannot open the display {display}")
        self.root = x.XRootWindow(self.dpy, x.XDefaultScreen(self.dpy))

    def paint_root(self, pixel):
        """The root window's background, in the 24-bit visual's pixel value."""
        self.x11.XSetWindowBackground(self.dpy, self.root, pixel)
        self.x11.XClearWindow(self.dpy, self.root)
        self.x11.XSync(self.dpy, 0)

    def announce_compositor(self):
        """Takes _NET_WM_CM_S0, by which a compositing manager announces
        itself on screen 0, for as long as this connection is open."""
        window = self.x11.XCreateSimpleWindow(self.dpy, self.root, 0, 0, 1, 1, 0, 0, 0)
        atom = self.x11.XInternAtom(self.dpy, b"_NET_WM_CM_S0", 0)
        self.x11.XSetSelectionOwner(self.dpy, atom, window, 0)
        self.x11.XSync(self.dpy, 0)
        if self.x11.XGetSelectionOwner(self.dpy, atom) != window:
            raise AssertionError("could not take _NET_WM_CM_S0")

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def is_black(p):
    return max(p) <= 40


def is_white(p):
    return min(p) >= 230


# Reads the program's accessible tree over AT-SPI; prints it as JSON lines.
ATSPI_READER = r"""
import json, sys
import pyatspi

pid = int(sys.argv[1])
found = []

def walk(node, depth):
    try:
        states = node.getState()
        found.append({"role": node.getRoleName(), "name": node.name or "",
                      "description": node.description or "",
                      "showing": states.contains(pyatspi.STATE_SHOWING),
                      "focusable": states.contains(pyatspi.STATE_FOCUSABLE), "depth": depth})
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1)
    except Exception as e:  # a node that went away while read
        found.append({"error": str(e)})

for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == pid:
        walk(app, 0)
print(json.dumps(found, ensure_ascii=False))
"""


class LookCase(gui.GuiCase):
    """The program on a display without a tray host."""

    WITH_TRAY = False

    def setUp(self):
        super().setUp()
        self.x = Xlib(self.desktop.display)
        self.addCleanup(self.x.close)
        self.x.paint_root(0xFFFFFF)

    def corner_pixels(self):
        shot = self.desktop.grab()
        x, y = self.main["x"], self.main["y"]
        return ([shot.pixel(x + dx, y + dy) for dx, dy in CORNERS],
                [shot.pixel(x + dx, y + dy) for dx, dy in INSIDE])

    def quit(self):
        # Without a tray, closing the window ends the program.
        self.desktop.click(*self.at(gui.CLOSE_SPOT))
        self.assertEqual(self.program.wait(timeout=30), 0)

    # ---- corners

    def test_corners_show_the_desktop_without_a_compositing_manager(self):
        self.steps(self.corners_without_compositor)

    def corners_without_compositor(self):
        self.start_program()
        self.program.wait_for("창 합성 없음: 둥근 모서리를 창 마스크로 자름", timeout=30)
        corners, inside = self.corner_pixels()
        self.screenshot("corners_masked")
        self.assertFalse([p for p in corners if is_black(p)], f"black corner pixels: {corners}")
        self.assertTrue(all(is_white(p) for p in corners[::2]), f"the corners do not show the white desktop: {corners}")
        self.assertFalse(is_white(inside[0]), f"the title bar is not drawn: {inside}")
        self.assertFalse([p for p in inside if is_black(p)], f"black pixels inside the window: {inside}")
        self.quit()

    def test_corners_stay_unmasked_with_a_compositing_manager(self):
        self.steps(self.corners_with_compositor)

    def corners_with_compositor(self):
        self.x.announce_compositor()
        self.start_program()
        corners, _ = self.corner_pixels()
        self.screenshot("corners_unmasked")
        self.assertNotIn("창 합성 없음", self.program.output())
        # The stand-in composes nothing, so the transparent corners come out
        # black: what the mask prevents where no compositing manager runs.
        self.assertTrue(all(is_black(p) for p in corners[::2]), f"corner pixels: {corners}")
        self.quit()

    # ---- accessibility

    def test_screen_reader_reads_a_name_for_every_control(self):
        self.steps(self.read_over_atspi)

    def start_session_bus(self):
        """A session bus of this case's own; the accessibility bus starts on it
        when asked (at-spi2-core's D-Bus service)."""
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             env=self.desktop.env, capture_output=True, text=True, timeout=30, check=True)
        address, pid = out.stdout.split()[:2]
        self.addCleanup(self.end_bus, int(pid))
        self.desktop.env["DBUS_SESSION_BUS_ADDRESS"] = address
        # Qt exposes its widgets over AT-SPI without asking the desktop
        # whether a screen reader runs.
        self.desktop.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"

    @staticmethod
    def children_of(pid):
        """The ids of the processes whose parent is `pid`."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    # The fields after the name (which may hold blanks) in parentheses.
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
        return found

    def end_bus(self, pid):
        """Ends the bus daemon started for the case and what it started (the
        accessibility bus launcher, its bus and the registry), by their ids."""
        doomed, queue = [], [pid]
        while queue:
            p = queue.pop()
            doomed.append(p)
            queue.extend(self.children_of(p))
        for p in reversed(doomed):
            try:
                os.kill(p, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def read_tree(self):
        result = subprocess.run([ATSPI_PYTHON, "-c", ATSPI_READER, str(self.program.proc.pid)],
                                env=self.desktop.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def read_over_atspi(self):
        self.start_session_bus()
        self.start_program()
        tree = gui.wait_until(lambda: (t := self.read_tree()) and any(n.get("name") == "서버 시작" for n in t) and t,
                              30, "the program's widgets to be read over AT-SPI")
        self.screenshot("read_over_atspi")
        with open(os.path.join(gui.SHOTS, f"{self.shot_prefix}_tree.json"), "w") as f:
            json.dump(tree, f, ensure_ascii=False, indent=1)
        self.assertFalse([n for n in tree if "error" in n], "nodes that could not be read")

        controls = ("push button", "check box", "text", "password text", "page tab", "toggle button")
        shown = [n for n in tree if n["showing"] and n["role"] in controls]
        nameless = [n for n in shown if not n["name"].strip()]
        self.assertFalse(nameless, f"controls without a name: {nameless}")
        names = {(n["role"], n["name"]) for n in shown}
        for expected in [("push button", "서버 시작"), ("push button", "서버 중지"), ("push button", "포트확인"),
                         ("push button", "찾기"), ("push button", "최소화"), ("push button", "닫기"),
                         ("page tab", "FTP"), ("page tab", "FTPS"), ("page tab", "SFTP"),
                         ("check box", "Windows 시작 시 자동실행"), ("check box", "Anonymous")]:
            self.assertIn(expected, names)
        status = [n for n in tree if n["description"] == "현재 탭 서버의 실행 상태"]
        self.assertTrue(status, "the title bar's status label has no description")
        self.quit()


def load_tests(loader, standard_tests, pattern):
    # Only the cases of this file, not those it inherits.
    suite = unittest.TestSuite()
    for name in loader.getTestCaseNames(LookCase):
        if name in LookCase.__dict__:
            suite.addTest(LookCase(name))
    return suite


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--atspi-python", default="/usr/bin/python3",
                        help="a Python interpreter with pyatspi (Debian's python3-pyatspi)")
    args, rest = parser.parse_known_args()
    gui.EXE = os.path.abspath(args.exe)
    gui.SHOTS = os.path.abspath(args.screenshots)
    ATSPI_PYTHON = args.atspi_python
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
