"""The activity window "수신 기록" of the real program, filled by real clients
and read the way a screen reader reads it.

Built on the desktop of test_e2e_gui.py (a private Xvfb with a tray host) and
the session and accessibility buses of test_e2e_look.py. The program runs
the FTP server, started from its tab, and then the FTPS server, started from
the FTPS tab (which stops the FTP server: one server at a time), both with an
account. Real clients do what printers get wrong: a wrong password, an
upload cut by a reset of its data connection, a transfer whose passive data
connection is never opened (the server waits its full limit, 60 s), a sixth
connection from one address (the limit is five), and, at the FTPS server, a
TLS handshake that fails (plain text after AUTH TLS, and a hello in SSL 2.0's
form). Two files arrive whole at each server.

The window is then opened with the title bar's "기록" button (through its
AT-SPI action) and again from the tray menu's "수신 기록 보기" (a real click
on the menu item where AT-SPI places it), and its two tables are read cell
by cell over AT-SPI: each mishap's sentence with the device address
127.0.0.1 and its server, and the device row whose files and bytes add up to
what arrived. A screenshot of the window is kept in the build tree
(e2e-shots/activity_window.png)."""

import argparse
import ctypes
import ftplib
import io
import json
import os
import re
import socket
import ssl
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e_gui as gui  # noqa: E402
import test_e2e_look as look  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ftps_client import client_context, ssl2_client_hello  # noqa: E402

HOST = "127.0.0.1"
USER, PASSWORD = "scan", "pw 2468"
ACTIVITY_TITLE = "수신 기록"
# Where the window's picture is kept (given with --activity-shot).
ACTIVITY_SHOT = None

# Reads the program's accessible tree over AT-SPI and prints it as JSON: each
# node with its role, name, state and place on the screen, and a table's
# header and cells (a table's cells are not walked as nodes).
# With a second argument {"role": ..., "name": ...} it first runs the first
# action of the first showing node of that role and name (a button's press)
# and prints whether it found one.
ATSPI_READER = r"""
import json, sys
import pyatspi

pid = int(sys.argv[1])
press = json.loads(sys.argv[2]) if len(sys.argv) > 2 else None
found = []

def table_of(node):
    t = node.queryTable()
    headers = []
    for c in range(t.nColumns):
        h = t.getColumnHeader(c)
        headers.append(h.name if h is not None else t.getColumnDescription(c))
    rows = []
    for r in range(t.nRows):
        row = []
        for c in range(t.nColumns):
            cell = t.getAccessibleAt(r, c)
            row.append(cell.name if cell is not None else None)
        rows.append(row)
    return {"headers": headers, "rows": rows}

def walk(node, depth):
    try:
        states = node.getState()
        role = node.getRoleName()
        item = {"role": role, "name": node.name or "", "description": node.description or "",
                "showing": states.contains(pyatspi.STATE_SHOWING), "depth": depth}
        if item["showing"]:
            try:
                e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                item["extents"] = [e.x, e.y, e.width, e.height]
            except NotImplementedError:
                pass
        if role == "table":
            item["table"] = table_of(node)
        found.append(item)
        if role == "table":
            return
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1)
    except Exception as e:  # a node that went away while read
        found.append({"error": str(e)})

def find(node, role, name):
    try:
        if (node.getRoleName() == role and node.name == name
                and node.getState().contains(pyatspi.STATE_SHOWING)):
            return node
        if node.getRoleName() == "table":
            return None
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            hit = child is not None and find(child, role, name)
            if hit:
                return hit
    except Exception:
        return None
    return None

apps = [a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.get_process_id() == pid]
pressed = None
if press is not None:
    pressed = False
    for app in apps:
        target = find(app, press["role"], press["name"])
        if target:
            target.queryAction().doAction(0)
            pressed = True
            break
else:
    for app in apps:
        walk(app, 0)
print(json.dumps({"nodes": found, "pressed": pressed}, ensure_ascii=False))
"""


class ActivityCase(look.LookCase):
    """The program with a tray, a session bus and the accessibility bus."""

    WITH_TRAY = True

    def setUp(self):
        super().setUp()
        self.ftps_port = gui.free_port()
        while self.ftps_port == self.port:
            self.ftps_port = gui.free_port()
        account = {"folder": self.folder, "username": USER, "password": PASSWORD}
        with open(self.settings_path, "w") as f:
            json.dump({"general": {"last_active_tab": 0},
                       "ftp": dict(account, port=self.port), "ftps": dict(account, port=self.ftps_port)}, f)
        self.clients = []
        self.addCleanup(self.close_clients)

    def close_clients(self):
        for c in self.clients:
            try:
                c.close()
            except OSError:
                pass

    # ---- AT-SPI

    def atspi(self, *argv):
        result = subprocess.run([look.ATSPI_PYTHON, "-c", ATSPI_READER, str(self.program.proc.pid), *argv],
                                env=self.desktop.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def nodes(self):
        return self.atspi()["nodes"]

    def showing(self, role, name, nodes=None):
        """The showing nodes of `role` named `name`."""
        return [n for n in (nodes if nodes is not None else self.nodes())
                if n.get("role") == role and n.get("name") == name and n.get("showing")]

    def wait_node(self, role, name, what):
        return gui.wait_until(lambda: (found := self.showing(role, name)) and found[0], 30, what, interval=0.5)

    def click_node(self, role, name):
        """A real click in the middle of the control AT-SPI places there."""
        node = self.wait_node(role, name, f"the {role} {name!r} to be shown")
        x, y, w, h = node["extents"]
        self.assertTrue(w > 0 and h > 0, f"the {role} {name!r} has no size: {node}")
        self.desktop.click(x + w // 2, y + h // 2)

    def press(self, role, name):
        """The control's own action, run over AT-SPI (what a screen reader's
        user does on it)."""
        self.wait_node(role, name, f"the {role} {name!r} to be shown")
        self.assertTrue(self.atspi(json.dumps({"role": role, "name": name}))["pressed"], f"{role} {name!r} not pressed")

    # ---- servers

    def start_from_tab(self, display, port):
        """Presses 포트확인 on the shown tab, waits until the tab shows the port
        free, presses 서버 시작 and waits until the server runs."""
        self.click_node("push button", "포트확인")
        # The tab's own port: the click reached the shown tab.
        self.program.wait_for(f"Port {port} is available", timeout=30)
        # The label's text is not on the accessibility bus (its name is
        # "포트 상태"): the green "확인됨" is looked for on the screen.
        x, y, w, h = self.wait_node("label", "포트 상태", "the port status label")["extents"]
        gui.wait_until(lambda: self.desktop.grab().count(x, y, x + w, y + h, gui.is_status_green) >= 10,
                       20, "the port status 확인됨 to be shown")
        self.click_node("push button", "서버 시작")
        self.program.wait_for(f"{display} 서버 시작 완료 (포트 {port})", timeout=30)
        self.screenshot(f"{display.lower()}_running")

    def ftp(self, port=None):
        c = ftplib.FTP()
        c.connect(HOST, port or self.port, timeout=30)
        self.clients.append(c)
        return c

    def raw(self, port):
        s = socket.create_connection((HOST, port), timeout=30)
        self.clients.append(s)
        return s

    @staticmethod
    def reply(sock):
        data = b""
        while not data.endswith(b"\r\n"):
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
        return data.decode("utf-8", "replace")

    def wait_disconnected(self, client_port):
        self.program.wait_for(f"Disconnected {HOST}:{client_port}", timeout=30)

    def upload(self, client, name, data):
        client.storbinary("STOR " + name, io.BytesIO(data))
        with open(os.path.join(self.folder, name), "rb") as f:
            self.assertTrue(f.read() == data, f"{name} differs from what was sent")

    # ---- the case

    def test_the_activity_window_tells_what_each_device_did(self):
        self.steps(self.mishaps_then_window)

    def mishaps_then_window(self):
        self.start_session_bus()
        self.start_program()
        self.wait_node("push button", "서버 시작", "the program's widgets to be read over AT-SPI")
        self.start_from_tab("FTP", self.port)
        sizes = {}

        # A transfer whose passive data connection is never opened: the
        # server answers 425 once its limit (60 s) has passed. The rest of
        # the FTP steps run meanwhile.
        waiting = self.ftp()
        waiting.login(USER, PASSWORD)
        waiting.sendcmd("PASV")
        self.assertTrue(waiting.sendcmd("STOR never.pdf").startswith("150"))

        # Five connections from one address are let in, the sixth is not.
        others = []
        for _ in range(4):
            s = self.raw(self.port)
            self.assertTrue(self.reply(s).startswith("220"))
            others.append(s)
        sixth = self.raw(self.port)
        self.assertTrue(self.reply(sixth).startswith("421"))
        for s in others:
            client_port = s.getsockname()[1]
            s.close()
            self.wait_disconnected(client_port)

        # A wrong password.
        c = self.ftp()
        with self.assertRaises(ftplib.error_perm) as refused:
            c.login(USER, "wrong 1357")
        self.assertTrue(str(refused.exception).startswith("530"), refused.exception)
        c.close()

        # Two files whole.
        c = self.ftp()
        c.login(USER, PASSWORD)
        for name, size in (("scan_0001.pdf", 300 * 1024 + 7), ("scan_0002.jpg", 70000)):
            sizes[name] = size
            self.upload(c, name, os.urandom(size))

        # An upload cut: its data connection is reset after 5000 bytes.
        conn = c.transfercmd("STOR cut.pdf")
        conn.sendall(b"x" * 5000)
        gui.wait_until(lambda: (c.putcmd("STAT"), "Receiving /cut.pdf: 5000 bytes" in c.getmultiline())[1],
                       30, "the server to have received 5000 bytes of cut.pdf")
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        with self.assertRaises(ftplib.error_temp) as cut:
            c.voidresp()
        self.assertTrue(str(cut.exception).startswith("426"), cut.exception)
        c.quit()

        # The waiting transfer gives up (60 s after its STOR).
        waiting.sock.settimeout(120)
        self.assertTrue(waiting.getmultiline().startswith("425"))
        self.program.wait_for(f"No data connection from {HOST}:", timeout=30)
        waiting.quit()
        self.screenshot("ftp_done")

        # The tabs stay on the running server's: it is stopped first.
        self.click_node("push button", "서버 중지")
        self.program.wait_for("FTP 서버 중지 완료", timeout=30)
        self.click_node("page tab", "FTPS")
        self.start_from_tab("FTPS", self.ftps_port)

        # Plain text where the TLS handshake is due.
        s = self.raw(self.ftps_port)
        self.assertTrue(self.reply(s).startswith("220"))
        s.sendall(b"AUTH TLS\r\n")
        self.assertTrue(self.reply(s).startswith("234"))
        s.sendall(b"USER scan\r\n")
        self.program.wait_for(f"TLS handshake with {HOST}:{s.getsockname()[1]} failed", timeout=30)
        # A hello in SSL 2.0's form, as old printers send.
        s = self.raw(self.ftps_port)
        s.sendall(ssl2_client_hello(bytes([0x01, 0x00, 0x80])))
        self.program.wait_for(f"TLS handshake with {HOST}:{s.getsockname()[1]} failed", timeout=30)

        # Two files whole over TLS.
        c = ftplib.FTP_TLS(context=client_context(), timeout=30)
        self.clients.append(c)
        c.connect(HOST, self.ftps_port)
        c.login(USER, PASSWORD)
        c.prot_p()
        for name, size in (("tls_0001.pdf", 1024 * 1024 + 3), ("tls_0002.pdf", 1234)):
            sizes[name] = size
            self.upload(c, name, os.urandom(size))
        c.quit()
        # The arrival notice comes once no other file follows within 3 s;
        # its balloon is let go before the window is pictured.
        self.program.wait_for("파일 수신 알림: 파일 2개 수신: tls_0001.pdf 외 1개", timeout=30)
        gui.wait_until(lambda: not self.desktop.popups(), 30, "the arrival balloon to go")

        self.open_and_read_window(sizes)

    def open_and_read_window(self, sizes):
        # The title bar's button, pressed through its AT-SPI action.
        self.press("push button", "수신 기록 보기")
        window = self.wait_activity_window(True, "the activity window to open from the title bar")
        self.program.wait_for("수신 기록 창 만듦", timeout=30)
        self.assertTrue(window["w"] <= gui.SCREEN_W and window["h"] <= gui.SCREEN_H,
                        f"the activity window is larger than the screen: {window}")
        events, devices = self.read_tables()
        time.sleep(0.5)  # let it finish painting
        self.desktop.run("import", "-window", window["id"], ACTIVITY_SHOT)
        self.screenshot("activity_window")
        self.check_events(events)
        self.check_devices(devices, sizes)

        # Closed, and opened again from the tray menu with what it held.
        self.close_window(window["id"])
        self.wait_activity_window(False, "the activity window to close")
        # Qt leaves a popup menu out of the accessible tree (a screen reader
        # hears of its items as they get the focus): the entries are found
        # on the screen, "수신 기록 보기" the one above the last, "종료".
        self.click_menu_line(self.open_tray_menu(), -2)
        self.wait_activity_window(True, "the activity window to open from the tray menu")
        self.screenshot("activity_window_from_tray")
        self.assertEqual(self.read_tables(), (events, devices))

        self.click_menu_line(self.open_tray_menu(), -1)
        self.program.wait_for("System tray exit requested", timeout=20)
        self.assertEqual(self.program.wait(timeout=30), 0)
        self.assertIn("========== 애플리케이션 종료 완료 ==========", self.program.output())

    def click_menu_line(self, menu, index):
        """Clicks the menu's line of text `index` (its entries from the top;
        the separators are not dark)."""
        shot = self.desktop.grab()
        x0, x1 = menu["x"] + 4, menu["x"] + menu["w"] - 4
        dark_rows = [y for y in range(menu["y"], menu["y"] + menu["h"])
                     if shot.count(x0, y, x1, y + 1, lambda p: max(p) <= 110) > 0]
        lines = []
        for y in dark_rows:
            if lines and y - lines[-1][1] <= 3:
                lines[-1][1] = y
            else:
                lines.append([y, y])
        self.assertGreaterEqual(len(lines), 3, f"the tray menu's entries not found on the screen: {lines}")
        top, bottom = lines[index]
        self.desktop.click(menu["x"] + menu["w"] // 2, (top + bottom) // 2)

    def wait_activity_window(self, viewable, what):
        """The window once it is shown (`viewable`), or once it is not."""
        def check():
            w = self.desktop.top_window(ACTIVITY_TITLE)
            shown = bool(w) and self.desktop.viewable(w["id"])
            return (w if viewable else True) if shown == viewable else None
        return gui.wait_until(check, 30, what)

    def close_window(self, wid):
        """Asks the window to close as a window manager's close button does
        (a WM_DELETE_WINDOW message)."""
        x, dpy = self.x.x11, self.x.dpy
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(wid, 16)
        event.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        self.assertNotEqual(x.XSendEvent(dpy, int(wid, 16), 0, 0, ctypes.byref(event)), 0)
        x.XSync(dpy, 0)

    def read_tables(self):
        """The events and the devices table as AT-SPI reads them, once the
        window's last event (the FTPS session's end) is in."""
        def read():
            nodes = self.nodes()
            events, devices = self.table(nodes, "수신 기록 목록"), self.table(nodes, "장치 목록")
            return events and devices and events["rows"] and events["rows"][0][3] == "연결 종료" and (nodes, events, devices)
        nodes, events, devices = gui.wait_until(read, 30, "the activity window's tables to be read over AT-SPI",
                                                interval=0.5)
        with open(os.path.join(gui.SHOTS, f"{self.shot_prefix}_tree.json"), "w") as f:
            json.dump(nodes, f, ensure_ascii=False, indent=1)
        return events, devices

    @staticmethod
    def table(nodes, name):
        for n in nodes:
            if n.get("role") == "table" and n.get("name") == name and n.get("showing"):
                return n["table"]
        return None

    def check_events(self, table):
        self.assertEqual(table["headers"], ["시각", "장치 주소", "서버", "내용"])
        rows = table["rows"]
        self.assertTrue(all(isinstance(cell, str) for row in rows for cell in row), f"cells not readable: {rows}")
        text = "\n".join("\t".join(row) for row in rows)
        for secret in (PASSWORD, "wrong 1357"):
            self.assertNotIn(secret, text)
        # Newest first.
        times = [row[0] for row in rows]
        self.assertEqual(times, sorted(times, reverse=True))

        # Each mishap once, from the device, at its server, in its sentence.
        device_events = [
            ("FTP", "로그인 거부: 비밀번호가 틀립니다 (사용자 이름: scan)"),
            ("FTP", "업로드가 끊김: cut.pdf (4.9 KB 받음) — 받은 부분은 cut.pdf.part 로 남음"),
            ("FTP", "데이터 연결이 1분 안에 열리지 않음 (방화벽 또는 패시브 포트를 확인하세요)"),
            ("FTP", "연결 거부: 이 장치의 연결이 너무 많습니다 (최대 5개)"),
            ("FTPS", "TLS 연결 실패: 장치가 암호화 없이 연결했습니다 (프린터에서 FTPS 또는 TLS를 켜세요)"),
            ("FTPS", "TLS 연결 실패: 장치가 오래된 SSL 2.0 방식으로 연결합니다"),
        ]
        for server, text in device_events:
            with self.subTest(event=text):
                self.assertEqual([(r[1], r[2]) for r in rows if r[3] == text], [(HOST, server)])
        with open(os.path.join(self.folder, "cut.pdf.part"), "rb") as f:
            self.assertEqual(f.read(), b"x" * 5000)
        for server, name in (("FTP", "scan_0001.pdf"), ("FTP", "scan_0002.jpg"),
                             ("FTPS", "tls_0001.pdf"), ("FTPS", "tls_0002.pdf")):
            with self.subTest(file=name):
                self.assertEqual([(r[1], r[2]) for r in rows if r[3].startswith(f"파일 받음: {name} (")],
                                 [(HOST, server)])

        # The servers' own events carry no device; the FTPS server started
        # after the FTP server had stopped.
        own = [(r[2], r[3]) for r in rows if not r[1]]
        self.assertEqual(own, [("FTPS", f"서버 시작됨 (포트 {self.ftps_port})"), ("FTP", "서버 중지됨"),
                               ("FTP", f"서버 시작됨 (포트 {self.port})")])
        self.assertEqual({r[1] for r in rows}, {HOST, ""})

    def check_devices(self, table, sizes):
        self.assertEqual(table["headers"], ["장치 주소", "마지막 시각", "마지막 기록", "받은 파일", "받은 용량", "마지막 오류"])
        self.assertEqual(len(table["rows"]), 1, table["rows"])
        address, last_time, last_event, files, size, last_problem = table["rows"][0]
        self.assertEqual((address, last_event, files), (HOST, "연결 종료", str(len(sizes))))
        # The bytes of the four files added up, in the unit shown.
        m = re.fullmatch(r"([0-9.]+) (B|KB|MB|GB)", size)
        self.assertIsNotNone(m, size)
        unit = 1024 ** ["B", "KB", "MB", "GB"].index(m.group(2))
        step = 0.1 if "." in m.group(1) else 1
        self.assertAlmostEqual(float(m.group(1)), sum(sizes.values()) / unit, delta=step / 2 + 1e-9)
        self.assertRegex(last_problem, r"^\d\d:\d\d:\d\d TLS 연결 실패: 장치가 오래된 SSL 2.0 방식으로 연결합니다$")


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def load_tests(loader, standard_tests, pattern):
    # Only the cases of this file, not those it inherits.
    suite = unittest.TestSuite()
    for name in loader.getTestCaseNames(ActivityCase):
        if name in ActivityCase.__dict__:
            suite.addTest(ActivityCase(name))
    return suite


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--activity-shot", required=True, help="where the activity window's picture is kept")
    parser.add_argument("--atspi-python", default="/usr/bin/python3",
                        help="a Python interpreter with pyatspi (Debian's python3-pyatspi)")
    args, rest = parser.parse_known_args()
    gui.EXE = os.path.abspath(args.exe)
    gui.SHOTS = os.path.abspath(args.screenshots)
    ACTIVITY_SHOT = os.path.abspath(args.activity_shot)
    os.makedirs(os.path.dirname(ACTIVITY_SHOT), exist_ok=True)
    look.ATSPI_PYTHON = args.atspi_python
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
