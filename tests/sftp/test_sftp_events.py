"""The SFTP server's activity events (the test server's "@@ EVENT" lines):
paramiko does what printers get wrong, and each mishap must come out as its
kind, with the client's address and the sentence the activity window shows."""

import os
import socket
import struct
import sys
import time
import unittest

import paramiko

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sftp_harness import PASSWORD, USER, WAIT, Server, TempHome, connect  # noqa: E402

# The kinds in the order of activity::EventKind.
CONNECTED, LOGGED_IN, LOGIN_REFUSED, FILE_RECEIVED, UPLOAD_CUT, PATH_REFUSED = range(6)
DISCONNECTED, SERVER_STARTED, SERVER_STOPPED = 9, 10, 11


class SftpEvents(unittest.TestCase):
    def setUp(self):
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)
        self.server = Server(self.home)
        self.addCleanup(self.server.close)

    def events(self):
        out = []
        for line in self.server.output().splitlines():
            if line.startswith("@@ EVENT "):
                _, _, kind, peer, sentence = line.split(" ", 4)
                out.append((int(kind), peer, sentence))
        return out

    def wait_event(self, kind, count=1):
        deadline = time.monotonic() + WAIT
        while True:
            found = [e for e in self.events() if e[0] == kind]
            if len(found) >= count:
                return found[count - 1]
            if time.monotonic() > deadline:
                self.fail(f"no event {kind}:\n{self.server.output()}")
            time.sleep(0.05)

    def test_refused_logins_say_which_part_was_wrong(self):
        cases = [(USER, "wrong-pw", "로그인 거부: 비밀번호가 틀립니다"), ("nobody", PASSWORD, "로그인 거부: 사용자 이름이 틀립니다")]
        for number, (user, password, sentence) in enumerate(cases, 1):
            with self.subTest(user=user):
                with self.assertRaises(paramiko.AuthenticationException):
                    connect(self.server.port, username=user, password=password)
                kind, peer, text = self.wait_event(LOGIN_REFUSED, number)
                self.assertEqual(peer, "127.0.0.1")
                self.assertTrue(text.startswith(sentence), text)
                self.assertNotIn(password, text)

    def test_a_session_connects_logs_in_receives_and_disconnects(self):
        transport, sftp = connect(self.server.port)
        with sftp.open("page1.pdf", "wb") as f:
            f.write(b"p" * 3000)
        sftp.close()
        transport.close()
        self.wait_event(DISCONNECTED)
        kinds = [e[0] for e in self.events() if e[0] < SERVER_STARTED]
        self.assertEqual(kinds, [CONNECTED, LOGGED_IN, FILE_RECEIVED, DISCONNECTED])
        self.assertTrue(all(e[1] == "127.0.0.1" for e in self.events() if e[0] < SERVER_STARTED))
        self.assertTrue(self.wait_event(FILE_RECEIVED)[2].startswith("파일 받음: page1.pdf (2.9 KB"))

    def test_a_received_file_tells_the_time_it_took(self):
        # The time runs from the first write to the file under its name: a
        # device that pauses between its writes shows at least that pause.
        transport, sftp = connect(self.server.port)
        with sftp.open("slow.pdf", "wb") as f:
            f.write(b"s" * 2048)
            f.flush()
            time.sleep(1.6)
            f.write(b"s" * 2048)
        sftp.close()
        transport.close()
        text = self.wait_event(FILE_RECEIVED)[2]
        self.assertTrue(text.startswith("파일 받음: slow.pdf (4.0 KB, "), text)
        self.assertNotIn("1초 미만", text)
        self.assertRegex(text, r"\d+초, [\d.]+ [KMG]?B/s\)$")

    def test_an_upload_cut_tells_what_stays(self):
        transport, sftp = connect(self.server.port)
        f = sftp.open("cut.pdf", "wb")
        f.write(b"c" * 4096)
        f.flush()
        self.server.wait_for_log("SFTP 세션 시작됨")
        # The connection reset under the open file: the upload breaks off.
        sock = transport.sock
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()
        transport.close()
        text = self.wait_event(UPLOAD_CUT)[2]
        self.assertEqual(text, "업로드가 끊김: cut.pdf (4.0 KB 받음) — 받은 부분은 cut.pdf.part 로 남음")

    def test_a_path_outside_the_receive_folder(self):
        transport, sftp = connect(self.server.port)
        self.addCleanup(transport.close)
        with self.assertRaises(IOError):
            sftp.open("C:/scan/a.pdf", "wb")
        self.assertIn("경로 거부", self.wait_event(PATH_REFUSED)[2])

    def test_the_servers_own_start_and_stop(self):
        self.assertTrue(self.server.stop())
        own = [(e[0], e[1]) for e in self.events() if e[0] >= SERVER_STARTED]
        self.assertEqual(own, [(SERVER_STARTED, "-"), (SERVER_STOPPED, "-")])


if __name__ == "__main__":
    unittest.main()
