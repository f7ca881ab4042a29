"""The server manager: start and stop, run state in settings.json, the host
key file, the listener's life across a stop, and dropping clients that do
not speak SSH."""

import json
import logging
import os
import signal
import socket
import stat
import threading
import time
import unittest

import paramiko
from cryptography.hazmat.primitives.serialization import load_pem_private_key

from sftp_harness import UNDER_WINE, WAIT, Server, SharedServerCase, TempHome, connect, posix_only, start_client


def host_fingerprint(port):
    transport = start_client(port)
    try:
        return transport.get_remote_server_key().get_fingerprint()
    finally:
        transport.close()


def key_file_fingerprint(path):
    """Fingerprint of the RSA private key in a PEM file (PKCS#1 or PKCS#8)."""
    with open(path, "rb") as f:
        key = load_pem_private_key(f.read(), password=None)
    return paramiko.RSAKey(key=key).get_fingerprint()


def read_settings(home):
    with open(home.settings_file, encoding="utf-8") as f:
        return json.load(f)


class StartStopTest(unittest.TestCase):
    def setUp(self):
        self.home = TempHome()

    def tearDown(self):
        self.home.cleanup()

    def test_run_state_is_recorded_at_start_and_stop(self):
        server = Server(self.home, start=False)
        try:
            server.set("ftp", "last_state", "true")
            server.set("general", "last_active_tab", "0")
            server.set("general", "autostart", "false")
            self.assertTrue(server.start().startswith("STARTED"))
            s = read_settings(self.home)
            self.assertIs(s["sftp"]["last_state"], True)
            self.assertIs(s["ftp"]["last_state"], False)
            self.assertIs(s["ftps"]["last_state"], False)
            self.assertIs(s["general"]["autostart"], True)
            self.assertEqual(s["general"]["last_active_tab"], 2)
            self.assertTrue(server.stop())
            s = read_settings(self.home)
            self.assertIs(s["sftp"]["last_state"], False)
            self.assertIs(s["general"]["autostart"], True)
            self.assertEqual(s["general"]["last_active_tab"], 2)
        finally:
            server.close()

    def test_run_state_is_left_alone_when_saving_it_is_switched_off(self):
        server = Server(self.home, start=False)
        try:
            server.set("general", "save_server_state", "false")
            server.set("general", "last_active_tab", "1")
            self.assertTrue(server.start().startswith("STARTED"))
            s = read_settings(self.home)
            self.assertIs(s["sftp"]["last_state"], False)
            self.assertEqual(s["general"]["last_active_tab"], 1)
            server.wait_for_log("SFTP 서버 상태 저장이 비활성화됨")
            self.assertTrue(server.stop())
        finally:
            server.close()

    def test_state_queries_and_repeated_operations(self):
        server = Server(self.home)
        try:
            self.assertEqual(server.command("status", "STATUS"), "STATUS 1 %d" % server.port)
            self.assertEqual(server.start(), "START_FAILED")  # already running
            server.wait_for_log("SFTP server already running")
            self.assertTrue(server.stop())
            self.assertEqual(server.command("status", "STATUS"), "STATUS 0 none")
            self.assertFalse(server.stop())
            server.wait_for_log("SFTP server not running")
            # The listener is gone after the stop.
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", server.port), timeout=5).close()
        finally:
            server.close()

    def test_refused_starts_change_nothing(self):
        cases = [
            ("disabled", ("sftp", "enabled", "false"), "SFTP 서버가 비활성화되어 있습니다."),
            ("no folder", ("sftp", "folder", '""'), "오류: SFTP 폴더가 지정되지 않았습니다."),
        ]
        for name, setting, line in cases:
            with self.subTest(case=name):
                home = TempHome()
                folder = os.path.join(home.root, "not-created")
                server = Server(home, folder=folder, start=False)
                try:
                    server.set(*setting)
                    before = read_settings(home)
                    self.assertEqual(server.start(), "START_FAILED")
                    server.wait_for_log(line)
                    self.assertEqual(read_settings(home), before)
                    self.assertFalse(os.path.exists(folder))
                    self.assertEqual(server.command("status", "STATUS"), "STATUS 0 none")
                finally:
                    server.close()
                    home.cleanup()

    def test_occupied_port_fails_the_start(self):
        blocker = socket.socket()
        blocker.bind(("127.0.0.1", 0))
        blocker.listen(1)
        try:
            server = Server(self.home, args=["--port", str(blocker.getsockname()[1])], start=False)
            try:
                self.assertEqual(server.start(), "START_FAILED")
                server.wait_for_log("오류: SFTP 서버 시작 실패 - ")
                self.assertEqual(server.command("status", "STATUS"), "STATUS 0 none")
            finally:
                server.close()
        finally:
            blocker.close()

    def test_a_forgotten_accept_loop_ends_when_a_new_start_takes_over(self):
        # The tray's repair forgets a server without closing anything; the
        # user then starts a new one. The old accept loop must end, not go on
        # accepting on the new socket next to the new loop.
        server = Server(self.home)
        try:
            tasks = f"/proc/{server.proc.pid}/task"
            threads = len(os.listdir(tasks))
            server.command("forget", "FORGOTTEN")
            self.assertTrue(server.start().startswith("STARTED"))
            deadline = time.monotonic() + WAIT
            while len(os.listdir(tasks)) > threads and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertLessEqual(len(os.listdir(tasks)), threads)
            self.assertEqual(server.count("서버 루프 시작"), 2)
            port = int(server.command("status", "STATUS").split()[2])
            transport, sftp = connect(port)
            try:
                self.assertEqual(sftp.listdir("."), [])
            finally:
                transport.close()
        finally:
            server.close()

    @posix_only("a signal to wine's process is no console event to the Windows program")
    def test_sigterm_stops_the_server_before_the_driver_ends(self):
        server = Server(self.home)
        try:
            self.assertIs(read_settings(self.home)["sftp"]["last_state"], True)
            server.proc.send_signal(signal.SIGTERM)
            self.assertEqual(server.proc.wait(timeout=WAIT), 0)
            server.wait_for_log("★★★ SFTP 서버 중지 완료 ★★★")
            self.assertIs(read_settings(self.home)["sftp"]["last_state"], False)
        finally:
            server.close()

    def test_missing_receive_folder_is_created_with_its_parents(self):
        folder = os.path.join(self.home.root, "a", "b", "recv")
        server = Server(self.home, folder=folder)
        try:
            self.assertTrue(os.path.isdir(folder))
        finally:
            server.close()


class HostKeyTest(unittest.TestCase):
    def setUp(self):
        self.home = TempHome()

    def tearDown(self):
        self.home.cleanup()

    def assert_private_key_file(self):
        path = self.home.host_key_file
        self.assertTrue(os.path.isfile(path))
        if not UNDER_WINE:  # Windows protects it by the profile folder's permissions
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with open(path, "rb") as f:
            key = load_pem_private_key(f.read(), password=None)  # an unencrypted private key
        self.assertEqual(paramiko.RSAKey(key=key).get_bits(), 2048)

    def test_host_key_is_kept_across_restarts(self):
        server = Server(self.home)
        try:
            first = host_fingerprint(server.port)
            sha256 = server.command("fingerprint", "FINGERPRINT").split()[1]
            self.assertTrue(sha256.startswith("SHA256:"))
            server.wait_for_log("호스트 키 저장 완료")
            self.assert_private_key_file()
            self.assertTrue(server.stop())
            self.assertTrue(server.start().startswith("STARTED"))
            self.assertEqual(host_fingerprint(server.port), first)
        finally:
            server.close()
        server = Server(self.home)  # a new run of the program
        try:
            self.assertEqual(host_fingerprint(server.port), first)
            self.assertEqual(server.command("fingerprint", "FINGERPRINT").split()[1], sha256)
            server.wait_for_log("기존 호스트 키 로드 중...")
            self.assertEqual(key_file_fingerprint(self.home.host_key_file),
                             first)
        finally:
            server.close()

    def test_unreadable_key_file_is_replaced(self):
        os.makedirs(os.path.dirname(self.home.host_key_file))
        for content in (b"garbage, not a key\n", b"", b"-----BEGIN RSA PRIVATE KEY-----\nAAAA\n"):
            with self.subTest(content=content):
                with open(self.home.host_key_file, "wb") as f:
                    f.write(content)
                server = Server(self.home)
                try:
                    server.wait_for_log("Failed to load host key, generating new one")
                    fingerprint = host_fingerprint(server.port)
                finally:
                    server.close()
                self.assert_private_key_file()
                self.assertEqual(key_file_fingerprint(self.home.host_key_file),
                                 fingerprint)

    def test_unusable_key_folder_gives_a_temporary_key(self):
        os.makedirs(os.path.join(self.home.root, "appdata"))
        with open(os.path.join(self.home.root, "appdata", "OrvalisScanUtility"), "w") as f:
            f.write("a file where the folder should be")
        server = Server(self.home)
        try:
            server.wait_for_log("임시 호스트 키 사용")
            transport, sftp = connect(server.port)
            self.assertEqual(sftp.normalize("."), "/")
            transport.close()
        finally:
            server.close()


class StopDuringUploadTest(unittest.TestCase):
    def test_upload_continues_across_a_stop_and_a_new_start_on_the_same_port(self):
        home = TempHome()
        server = Server(home)
        try:
            port = server.port
            chunk = os.urandom(64 * 1024)
            transport, sftp = connect(port)
            f = sftp.open("during-stop.bin", "wb")
            f.set_pipelined(False)
            f.write(chunk)
            self.assertTrue(server.stop())
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
            for _ in range(10):
                f.write(chunk)  # the session still works
            server.set("sftp", "port", str(port))
            self.assertEqual(server.start(), "STARTED %d" % port)
            for _ in range(5):
                f.write(chunk)
            f.close()
            with open(os.path.join(server.folder, "during-stop.bin"), "rb") as local:
                self.assertEqual(local.read(), chunk * 16)
            transport.close()
            # The new listener serves new clients.
            transport, sftp = connect(port)
            self.assertIn("during-stop.bin", sftp.listdir("/"))
            transport.close()
        finally:
            server.close()
            home.cleanup()


class KeepAliveTest(unittest.TestCase):
    """The keep-alive interval is shortened for the test; the program sends
    one after 30 seconds without output."""

    def test_idle_connection_receives_keep_alive_messages(self):
        home = TempHome()
        server = Server(home, args=["--keepalive-ms", "200"])
        seen = threading.Event()

        class Watch(logging.Handler):
            def emit(self, record):
                if "Read packet <ignore>" in record.getMessage():
                    seen.set()

        log = logging.getLogger("paramiko.transport")
        handler = Watch()
        old_level = log.level
        log.addHandler(handler)
        log.setLevel(logging.DEBUG)
        try:
            for phase in ("authenticated, no channel", "SFTP session open"):
                with self.subTest(phase=phase):
                    seen.clear()
                    transport, sftp = connect(server.port)
                    transport.set_hexdump(True)
                    if phase == "authenticated, no channel":
                        sftp.close()
                    self.assertTrue(seen.wait(WAIT))
                    transport.close()
        finally:
            log.removeHandler(handler)
            log.setLevel(old_level)
            server.close()
            home.cleanup()


class NonSshClientTest(SharedServerCase):
    """The identification-line timeout is shortened for the test; the program
    waits 60 seconds."""

    server_args = ["--banner-timeout-ms", "1500", "--handshake-timeout-ms", "3000"]

    def read_until_closed(self, sock):
        sock.settimeout(WAIT)
        data = b""
        while True:
            block = sock.recv(4096)
            if not block:
                return data
            data += block

    def test_silent_client_is_dropped_with_the_protocol_line(self):
        before = self.server.count("오류: 클라이언트가 SSH/SFTP 프로토콜을 사용하지 않음")
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=WAIT) as sock:
            data = self.read_until_closed(sock)
        self.assertTrue(data.startswith(b"SSH-2.0-"))
        self.server.wait_for_log("오류: 클라이언트가 SSH/SFTP 프로토콜을 사용하지 않음", count=before + 1)

    def test_client_speaking_another_protocol_is_dropped_with_the_protocol_line(self):
        before = self.server.count("오류: 클라이언트가 SSH/SFTP 프로토콜을 사용하지 않음")
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=WAIT) as sock:
            sock.sendall(b"GET / HTTP/1.0\r\n\r\n")
            self.read_until_closed(sock)
        self.server.wait_for_log("오류: 클라이언트가 SSH/SFTP 프로토콜을 사용하지 않음", count=before + 1)

    def test_client_that_stops_after_its_identification_line_times_out(self):
        before = self.server.count("오류: 연결 시간 초과")
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=WAIT) as sock:
            sock.sendall(b"SSH-2.0-SilentClient\r\n")
            self.read_until_closed(sock)
        self.server.wait_for_log("오류: 연결 시간 초과", count=before + 1)

    def test_dropped_clients_leave_the_listener_serving(self):
        transport, sftp = connect(self.server.port)
        self.assertEqual(sftp.normalize("."), "/")
        transport.close()


if __name__ == "__main__":
    unittest.main()
