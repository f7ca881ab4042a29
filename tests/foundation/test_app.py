"""The program as a user starts it: single instance, start-up modes, signals,
and where the settings file lives."""

import argparse
import ftplib
import io
import socket
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from apphelper import Program, TempEnv, free_port, wait_segments_detached  # noqa: E402

EXE = None
BUILD_DIR = None
READY = "Application initialization completed"


def serve_one_upload(test, p, port, folder, name, data):
    """Stores `name` anonymously on the running headless server `p`, stops it
    (exit code 0) and checks the file arrived."""
    try:
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=30)
        ftp.login()
        ftp.storbinary(f"STOR {name}", io.BytesIO(data))
        ftp.quit()
        test.assertEqual(p.stop(), 0)
    finally:
        if p.proc.poll() is None:
            p.stop(signal.SIGKILL)
    with open(os.path.join(folder, name), "rb") as f:
        test.assertEqual(f.read(), data)


class SingleInstance(unittest.TestCase):
    def setUp(self):
        self.env = TempEnv()
        self.addCleanup(self.env.cleanup)
        self.running = []

    def tearDown(self):
        for p in self.running:
            if p.proc.poll() is None:
                p.kill_and_release()

    def start(self, *args):
        p = Program([EXE, *args], self.env.environ())
        self.running.append(p)
        return p

    def test_second_start_exits_zero_in_both_modes_and_first_keeps_running(self):
        first = self.start()
        first.wait_for(READY)
        second = self.start("--startup")
        self.assertEqual(second.wait(), 0)
        out = second.output()
        self.assertIn("⚠️  자동실행 모드: 이미 다른 인스턴스가 실행 중이므로 중복 방지를 위해 종료", out)
        self.assertIn("ORVALIS SCAN UTILITY 프로그램 종료 (중복 실행 방지)", out)
        self.assertIn("자동실행 모드이므로 메시지 박스 표시하지 않음", out)
        self.assertNotIn(READY, out)

        # Normal mode shows the warning box; closing it (here: the quit
        # request) ends the process with 0 as well.
        third = self.start()
        third.wait_for("일반 모드이므로 사용자에게 중복 실행 알림 표시")
        self.assertEqual(third.stop(), 0)
        self.assertIn("⚠️  일반 모드: 이미 다른 인스턴스가 실행 중이므로 중복 방지를 위해 종료", third.output())

        self.assertIsNone(first.proc.poll())
        self.assertEqual(first.stop(), 0)
        self.assertIn("Shared memory cleaned up", first.output())

    def test_killed_instance_does_not_block_the_next_start(self):
        first = self.start()
        first.wait_for(READY)
        first.stop(signal.SIGKILL)
        wait_segments_detached(first.proc.pid)
        second = self.start("--startup")
        second.wait_for("이전 인스턴스의 남은 공유 메모리 정리함")
        second.wait_for("✅ 단일 인스턴스 체크 통과 - 새로운 인스턴스 실행 허용")
        second.wait_for(READY)
        self.assertEqual(second.stop(signal.SIGINT), 0)

    def assert_refused_as_duplicate(self, program):
        self.assertEqual(program.wait(), 0)
        self.assertIn("ORVALIS SCAN UTILITY 프로그램 종료 (중복 실행 방지)", program.output())
        self.assertNotIn(READY, program.output())

    def test_each_user_has_an_instance_of_their_own(self):
        # Two users on one machine share its temporary folder; each runs
        # one instance, and a second start of either is still refused.
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv to act as two users")
        shared_tmp = os.path.join(self.env.root, "shared-tmp")
        os.makedirs(shared_tmp)
        os.chmod(shared_tmp, 0o1777)
        users = []
        for uid in (12345, 12346):
            env = TempEnv(owner_uid=uid, owner_gid=uid)
            self.addCleanup(env.cleanup)
            users.append((uid, env, env.environ(TMPDIR=shared_tmp)))

        def start_as(uid, environ, *args):
            p = Program(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", EXE, *args], environ)
            self.running.append(p)
            return p

        firsts = []
        for uid, _, environ in users:
            p = start_as(uid, environ)
            p.wait_for(READY)
            firsts.append(p)
        for uid, env, _ in users:
            key = os.path.join(env.runtime, "OrvalisScanUtility_SingleInstance.key")
            self.assertTrue(os.path.exists(key), key)
            self.assertEqual(os.stat(key).st_uid, uid)
        for uid, _, environ in users:
            with self.subTest(uid=uid):
                self.assert_refused_as_duplicate(start_as(uid, environ, "--startup"))
        for p in firsts:
            self.assertIsNone(p.proc.poll())
            self.assertEqual(p.stop(), 0)

    def test_without_a_runtime_folder_the_guard_lives_in_the_users_settings_folder(self):
        environ = self.env.environ()
        del environ["XDG_RUNTIME_DIR"]
        first = Program([EXE], environ)
        self.running.append(first)
        first.wait_for(READY)
        key = os.path.join(self.env.home, ".config", "OrvalisScanUtility", "OrvalisScanUtility_SingleInstance.key")
        self.assertTrue(os.path.exists(key), key)
        second = Program([EXE, "--startup"], environ)
        self.running.append(second)
        self.assert_refused_as_duplicate(second)
        self.assertEqual(first.stop(), 0)

    def test_only_exact_startup_argument_selects_startup_mode(self):
        for args, expected in ((["--startup"], "🚀 윈도우 재시작 자동실행 모드로 시작됨"),
                               (["--startupx"], "👤 사용자 수동 실행 모드로 시작됨"),
                               (["x--startup"], "👤 사용자 수동 실행 모드로 시작됨")):
            with self.subTest(args=args):
                p = self.start(*args)
                p.wait_for(READY)
                self.assertIn(expected, p.output())
                self.assertEqual(p.stop(), 0)

    def test_startup_lines_in_order(self):
        p = self.start()
        p.wait_for(READY)
        self.assertEqual(p.stop(), 0)
        out = p.output()
        lines = out.splitlines()
        self.assertEqual(lines[0], "파일 로깅이 비활성화되었습니다. 로그 파일을 생성하지 않습니다.")
        order = ["Logging initialized. Console only (file logging disabled)", "Console logging enabled",
                 "ORVALIS SCAN UTILITY 프로그램 시작", "시작 시간: ", "실행 파라미터: ['", "👤 사용자 수동 실행 모드로 시작됨",
                 "🔍 단일 인스턴스 체크 시작", "현재 모드: 수동실행", "공유 메모리 생성 성공",
                 "🎯 최종 설정 파일 경로: ", "일반 모드: 이전에 실행 중인 서버 없음", READY, "Shared memory cleaned up"]
        pos = 0
        for text in order:
            found = out.find(text, pos)
            self.assertGreaterEqual(found, 0, f"{text!r} missing or out of order")
            pos = found
        # No log file appears anywhere in the private folders.
        for dirpath, _, files in os.walk(self.env.root):
            self.assertFalse([f for f in files if f.endswith(".log")], dirpath)

    def test_previous_run_state_reported_in_normal_mode(self):
        cfg = os.path.join(self.env.home, ".config", "OrvalisScanUtility")
        os.makedirs(cfg)
        with open(os.path.join(cfg, "settings.json"), "w") as f:
            json.dump({"ftps": {"last_state": True}}, f)
        p = self.start()
        p.wait_for(READY)
        p.stop()
        self.assertIn("일반 모드: 이전 실행 서버 발견 - FTP=False, FTPS=True, SFTP=False", p.output())


class WholeProgram(unittest.TestCase):
    """Start-up modes with the real window, tabs and servers."""

    def setUp(self):
        self.env = TempEnv()
        self.addCleanup(self.env.cleanup)
        self.folder = os.path.join(self.env.home, "scan")
        cfg = os.path.join(self.env.home, ".config", "OrvalisScanUtility")
        os.makedirs(cfg)
        self.settings_file = os.path.join(cfg, "settings.json")

    def write_settings(self, tree):
        with open(self.settings_file, "w") as f:
            json.dump(tree, f)

    def test_startup_mode_restores_last_server_and_keeps_run_state_on_termination(self):
        port = free_port()
        self.write_settings({"ftp": {"enabled": True, "port": port, "folder": self.folder, "allow_anonymous": True,
                                     "last_state": True},
                             "general": {"last_active_tab": 0, "autostart": True}})
        p = Program([EXE, "--startup"], self.env.environ(PROGRAMDATA=os.path.join(self.env.root, "pd")))
        try:
            p.wait_for("FTP 서버 복원")
            p.wait_for(f"FTP server started on port {port}")
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", port, timeout=30)
            ftp.login("printer", "any")
            ftp.storbinary("STOR restored.pdf", io.BytesIO(b"%PDF restored"))
            ftp.quit()
            # A termination request (log-off, shutdown) closes the server but
            # keeps the run state for the next start.
            self.assertEqual(p.stop(), 0)
        finally:
            if p.proc.poll() is None:
                p.kill_and_release()
        with open(os.path.join(self.folder, "restored.pdf"), "rb") as f:
            self.assertEqual(f.read(), b"%PDF restored")
        with open(self.settings_file) as f:
            self.assertTrue(json.load(f)["ftp"]["last_state"])
        out = p.output()
        self.assertIn("자동실행 모드: MainWindow에서 자동복원 처리됨", out)
        with socket.socket() as s:
            self.assertNotEqual(s.connect_ex(("127.0.0.1", port)), 0)

    def test_normal_start_opens_on_last_tab(self):
        self.write_settings({"general": {"last_active_tab": 2}})
        p = Program([EXE], self.env.environ())
        p.wait_for(READY)
        p.wait_for("Restored last active tab: 2")
        self.assertEqual(p.stop(), 0)
        self.assertNotIn("복원", "".join(line for line in p.lines if "서버 복원" in line))


class Headless(unittest.TestCase):
    """--headless serves without a display and without the GUI libraries."""

    def test_headless_server_needs_no_display(self):
        env = TempEnv()
        self.addCleanup(env.cleanup)
        # The executable alone, without the headless program beside it: it
        # then runs the server itself.
        lone = os.path.join(env.root, "lone")
        os.makedirs(lone)
        shutil.copy2(EXE, lone)
        cases = [
            ("beside its headless program", EXE, True),
            ("alone", os.path.join(lone, os.path.basename(EXE)), False),
        ]
        for name, exe, without_gui in cases:
            with self.subTest(name):
                folder = os.path.join(env.home, "scan-" + name.split()[0])
                cfg = os.path.join(env.home, ".config", "OrvalisScanUtility")
                os.makedirs(cfg, exist_ok=True)
                port = free_port()
                with open(os.path.join(cfg, "settings.json"), "w") as f:
                    json.dump({"ftp": {"port": port, "folder": folder, "allow_anonymous": True}}, f)
                environ = env.environ(PROGRAMDATA=os.path.join(env.root, "pd"))
                for key in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"):
                    environ.pop(key, None)
                p = Program([exe, "--headless", "--server", "ftp"], environ)
                try:
                    p.wait_for(f"FTP server started on port {port}")
                    if without_gui:
                        with open(f"/proc/{p.proc.pid}/maps") as f:
                            maps = f.read()
                        self.assertNotIn("libQt6Widgets", maps)
                        self.assertNotIn("libQt6Gui", maps)
                except BaseException:
                    p.stop(signal.SIGKILL)
                    raise
                serve_one_upload(self, p, port, folder, "headless.pdf", b"%PDF headless")


def unused_x_display():
    """A display name on which no X server listens (neither its socket file
    nor its abstract socket): such a name refers to no local server."""
    for number in range(99, 1000):
        name = f"/tmp/.X11-unix/X{number}"
        if os.path.exists(name):
            continue
        with socket.socket(socket.AF_UNIX) as s:
            try:
                s.connect("\0" + name)
                continue
            except OSError:
                return f":{number}"
    raise unittest.SkipTest("every X display number seems taken")


NO_DISPLAY_TEXTS = ("화면을 찾을 수 없습니다", "No display found", "--headless [--server ftp|ftps|sftp]")


class NoDisplay(unittest.TestCase):
    """Without a display the windowed program says so, or in startup mode
    serves the run state's server headless, instead of aborting in Qt."""

    def setUp(self):
        self.env = TempEnv()
        self.addCleanup(self.env.cleanup)
        self.folder = os.path.join(self.env.home, "scan")
        self.cfg = os.path.join(self.env.home, ".config", "OrvalisScanUtility")
        self.settings_file = os.path.join(self.cfg, "settings.json")

    def environ(self, **extra):
        # The helper already leaves DISPLAY and WAYLAND_DISPLAY out; without
        # QT_QPA_PLATFORM as well, Qt would need a real display.
        environ = self.env.environ(PROGRAMDATA=os.path.join(self.env.root, "pd"))
        environ.pop("QT_QPA_PLATFORM")
        environ.update(extra)
        return environ

    def write_settings(self, tree):
        os.makedirs(self.cfg, exist_ok=True)
        with open(self.settings_file, "w") as f:
            json.dump(tree, f)

    def start(self, argv, environ):
        p = Program(argv, environ)
        self.addCleanup(lambda: p.proc.poll() is None and p.kill_and_release())
        return p

    def test_normal_start_says_there_is_no_screen_and_exits_2(self):
        x = unused_x_display()
        wayland = "wayland-orvalis-none"
        # (case, environment, what the line says was missing)
        cases = [
            ("nothing named", {}, "(not set: DISPLAY, WAYLAND_DISPLAY)"),
            ("X display without a server", {"DISPLAY": x}, f"(cannot connect to X11 {x})"),
            ("Wayland display without a compositor", {"WAYLAND_DISPLAY": wayland},
             f"(cannot connect to Wayland {wayland})"),
            ("both, neither answering", {"DISPLAY": x, "WAYLAND_DISPLAY": wayland},
             f"(cannot connect to X11 {x}, Wayland {wayland})"),
            ("xcb asked for, no X display", {"QT_QPA_PLATFORM": "xcb", "WAYLAND_DISPLAY": wayland},
             "(not set: DISPLAY)"),
        ]
        for name, extra, detail in cases:
            with self.subTest(name):
                p = self.start([EXE], self.environ(**extra))
                self.assertEqual(p.wait(), 2, p.output())
                lines = [line for line in p.lines if all(text in line for text in NO_DISPLAY_TEXTS)]
                self.assertEqual(len(lines), 1, p.output())
                self.assertIn(detail, lines[0])
                # Nothing of the program ran, Qt included.
                out = p.output()
                self.assertNotIn("프로그램 시작", out)
                self.assertNotIn("could not connect to display", out)
                self.assertNotIn("Qt platform plugin", out)
                self.assertFalse(os.path.exists(self.settings_file))

    def test_startup_without_a_screen_serves_the_run_states_server_headless(self):
        port = free_port()
        self.write_settings({"ftp": {"port": port, "folder": self.folder, "allow_anonymous": True,
                                     "last_state": True},
                             "general": {"last_active_tab": 0}})
        p = self.start([EXE, "--startup"], self.environ(DISPLAY=unused_x_display()))
        try:
            p.wait_for(f"FTP server started on port {port}")
            # The headless program, without Qt, serves in its place.
            with open(f"/proc/{p.proc.pid}/maps") as f:
                self.assertNotIn("libQt6Gui", f.read())
        except BaseException:
            p.stop(signal.SIGKILL)
            raise
        serve_one_upload(self, p, port, self.folder, "no-screen.pdf", b"%PDF no screen")
        out = p.output()
        self.assertIn("No display found", out)
        self.assertIn("헤드리스 자동실행 모드: FTP 서버 복원", out)
        # The quit signal closed the server as a log-off does: the next start
        # in startup mode serves it again.
        with open(self.settings_file) as f:
            self.assertTrue(json.load(f)["ftp"]["last_state"])
        with socket.socket() as s:
            self.assertNotEqual(s.connect_ex(("127.0.0.1", port)), 0)

    def test_startup_without_a_screen_and_nothing_to_restore_exits_0(self):
        cases = [
            ("a new settings file", {}),
            # As the window's restore: only the last active tab's flag counts.
            ("the flag of another tab", {"ftps": {"last_state": True, "port": free_port(), "folder": self.folder,
                                                   "username": "u", "password": "p"},
                                         "general": {"last_active_tab": 0}}),
        ]
        for name, tree in cases:
            with self.subTest(name):
                self.write_settings(tree)
                p = self.start([EXE, "--startup"], self.environ())
                self.assertEqual(p.wait(), 0, p.output())
                out = p.output()
                self.assertIn("No display found", out)
                self.assertIn("복원할 서버 없음", out)
                self.assertNotIn("server started", out)


class HeadlessAccount(unittest.TestCase):
    """A headless start says when its account cannot admit anyone."""

    def test_blank_account_is_warned_about_at_start(self):
        # (server, its settings, the key the warning names or None, FTP
        # login tried and whether it succeeds, exit code when it does not run)
        cases = [
            ("ftp", {}, "ftp.allow_anonymous", ("anonymous", "x", False), None),
            ("ftp", {"username": "scanner"}, "ftp.password", ("scanner", "", True), None),
            ("ftp", {"username": "scanner", "password": "pw"}, None, ("scanner", "pw", True), None),
            ("ftp", {"allow_anonymous": True}, None, ("anyone", "x", True), None),
            ("sftp", {}, "sftp.username", None, None),
            ("sftp", {"username": "scanner"}, "sftp.password", None, None),
            ("sftp", {"username": "scanner", "password": "pw"}, None, None, None),
            ("ftps", {}, "ftps.username", None, 1),
        ]
        for server, section, key, login, exit_code in cases:
            with self.subTest(server=server, settings=section):
                env = TempEnv()
                self.addCleanup(env.cleanup)
                folder = os.path.join(env.home, "scan")
                port = free_port()
                cfg = os.path.join(env.home, ".config", "OrvalisScanUtility")
                os.makedirs(cfg)
                with open(os.path.join(cfg, "settings.json"), "w") as f:
                    json.dump({server: {"port": port, "folder": folder, **section}}, f)
                p = Program([EXE, "--headless", "--server", server],
                            env.environ(PROGRAMDATA=os.path.join(env.root, "pd")))
                try:
                    if exit_code is not None:
                        self.assertEqual(p.wait(), exit_code, p.output())
                    else:
                        p.wait_for(f"헤드리스 모드: {server} 서버 실행 중")
                        if "이 설치에는 SFTP 서버가 없습니다" in p.output():
                            self.skipTest("built without SFTP")
                        if login:
                            ftp = ftplib.FTP()
                            ftp.connect("127.0.0.1", port, timeout=30)
                            if login[2]:
                                ftp.login(login[0], login[1])
                                ftp.quit()
                            else:
                                with self.assertRaises(ftplib.error_perm):
                                    ftp.login(login[0], login[1])
                                ftp.close()
                        self.assertEqual(p.stop(), 0)
                finally:
                    if p.proc.poll() is None:
                        p.kill_and_release()
                warnings = [line for line in p.lines if " - WARNING - main - " in line
                            and ("계정이 비어" in line or "비밀번호가 비어" in line)]
                if key is None:
                    self.assertEqual(warnings, [], p.output())
                else:
                    self.assertEqual(len(warnings), 1, p.output())
                    self.assertIn(key, warnings[0])
                    self.assertIn(os.path.join(cfg, "settings.json"), warnings[0])


class Installed(unittest.TestCase):
    """After cmake --install the program finds its icon and font on its own."""

    def test_installed_program_finds_resources(self):
        env = TempEnv()
        self.addCleanup(env.cleanup)
        prefix = os.path.join(env.root, "prefix")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        exe = os.path.join(prefix, "bin", "OrvalisScanUtility")
        share = os.path.join(prefix, "share", "OrvalisScanUtility", "src", "resources")
        # Started from another folder, so nothing is found by accident.
        p = Program([exe], env.environ(), cwd=env.tmp)
        p.wait_for(READY)
        self.assertEqual(p.stop(), 0)
        out = p.output()
        self.assertIn("Application icon set from: " + os.path.join(share, "icons", "ico.png"), out)
        self.assertIn("Font loaded successfully: ", out)

    def test_installed_program_serves_port_21_to_an_ordinary_user(self):
        # The install step grants the capability for ports below 1024.
        if os.geteuid() != 0 or not shutil.which("setpriv") or not shutil.which("setcap"):
            self.skipTest("needs root, setpriv and setcap")
        with socket.socket() as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind(("0.0.0.0", 21))
            except OSError:
                self.skipTest("port 21 is taken on this machine")
        uid = 12345
        env = TempEnv(owner_uid=uid, owner_gid=uid)
        self.addCleanup(env.cleanup)
        prefix = os.path.join(env.root, "prefix")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        folder = os.path.join(env.home, "scan")
        cfg = os.path.join(env.home, ".config", "OrvalisScanUtility")
        os.makedirs(cfg)
        with open(os.path.join(cfg, "settings.json"), "w") as f:
            json.dump({"ftp": {"port": 21, "folder": folder, "allow_anonymous": True}}, f)
        for dirpath, _, files in os.walk(env.home):
            for name in [dirpath, *(os.path.join(dirpath, f) for f in files)]:
                os.chown(name, uid, uid)
        exe = os.path.join(prefix, "bin", "OrvalisScanUtility")
        argv = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", exe, "--headless", "--server", "ftp"]
        p = Program(argv, env.environ(PROGRAMDATA=os.path.join(env.home, "pd")))
        try:
            p.wait_for("FTP server started on port 21")
        except BaseException:
            p.stop(signal.SIGKILL)
            raise
        serve_one_upload(self, p, 21, folder, "low-port.pdf", b"%PDF low port")


class SettingsLocation(unittest.TestCase):
    """A settings file beside a read-only installation is copied once into
    the user's folder, and the copy is used from then on."""

    def test_read_only_install_folder_uses_user_copy_once(self):
        nobody = pwd.getpwnam("nobody")
        env = TempEnv(owner_uid=nobody.pw_uid, owner_gid=nobody.pw_gid)
        self.addCleanup(env.cleanup)
        install = os.path.join(env.root, "install")
        os.makedirs(install)
        exe = os.path.join(install, "OrvalisScanUtility")
        shutil.copy2(EXE, exe)
        with open(os.path.join(install, "settings.json"), "w") as f:
            json.dump({"ftp": {"port": 2121}}, f)
        os.chmod(install, 0o555)
        user_file = os.path.join(env.home, ".config", "OrvalisScanUtility", "settings.json")
        argv = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups", exe]

        first = Program(argv, env.environ())
        first.wait_for(READY)
        self.assertEqual(first.stop(), 0)
        out = first.output()
        self.assertIn("설치 디렉토리 쓰기 권한 없음: ", out)
        self.assertIn("설정 파일을 사용자 디렉토리로 복사: " + user_file, out)
        self.assertIn("사용자 디렉토리 설정 파일 사용: " + user_file, out)
        with open(user_file) as f:
            self.assertEqual(json.load(f)["ftp"]["port"], 2121)

        # The user's copy now differs; a second start must not copy again.
        with open(user_file, "w") as f:
            json.dump({"ftp": {"port": 3000}}, f)
        second = Program(argv, env.environ())
        second.wait_for(READY)
        self.assertEqual(second.stop(), 0)
        self.assertNotIn("설정 파일을 사용자 디렉토리로 복사", second.output())
        # A copy without its resources still starts, with Qt's defaults.
        self.assertIn("No application icon found", second.output())
        self.assertIn("Failed to load custom font, using system default", second.output())
        with open(user_file) as f:
            self.assertEqual(json.load(f)["ftp"]["port"], 3000)
        self.assertFalse(os.path.exists(os.path.join(install, "write_test.tmp")))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--build-dir", required=True)
    args, rest = parser.parse_known_args()
    EXE = os.path.abspath(args.exe)
    BUILD_DIR = os.path.abspath(args.build_dir)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
