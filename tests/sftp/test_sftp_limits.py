"""The SFTP server's places for connections and its per-address penalties
for failed logins, with paramiko clients on distinct loopback addresses: a
flood of connections that never log in cannot lock a printer out, and
repeated failures hold back one address and no other."""

import io
import os
import sys
import time
import unittest

import paramiko

from sftp_harness import PASSWORD, UNDER_WINE, USER, WAIT, Server, TempHome, connect, start_client

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from connection_flood import ConnectionFlood  # noqa: E402

# A bound on the function (the printer gets in while the flood lasts, where
# before it never did), not a measured speed.
PRINTER_BOUND = 30 if UNDER_WINE else 10
LOGIN_ERRORS = (paramiko.SSHException, EOFError, OSError)


class LimitCase(unittest.TestCase):
    server_args = ()

    def setUp(self):
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)
        self.server = Server(self.home, args=self.server_args)
        self.addCleanup(self.server.close)

    def login_from(self, source, password=PASSWORD):
        transport, sftp = connect(self.server.port, password=password, source=source)
        self.addCleanup(transport.close)
        return sftp


class Flood(LimitCase):
    def test_a_printer_gets_in_while_three_addresses_keep_every_place_taken(self):
        # 20 places, 8 per address: three addresses that never log in hold
        # them all and open a new connection whenever one is closed.
        earlier = self.login_from("127.0.0.6")
        flood = ConnectionFlood(self.server.port, ["127.0.0.2", "127.0.0.3", "127.0.0.4"], 8)
        self.addCleanup(flood.stop)
        flood.start()
        deadline = time.monotonic() + PRINTER_BOUND
        printer, tries = None, 0
        while printer is None and time.monotonic() < deadline:
            tries += 1
            try:
                printer = self.login_from("127.0.0.5")
            except LOGIN_ERRORS:
                time.sleep(0.2)
        self.assertIsNotNone(printer, f"the printer was kept out for {PRINTER_BOUND} s ({tries} tries)")
        printer.putfo(io.BytesIO(b"%PDF-1.4 scan"), "scan.pdf")
        with open(os.path.join(self.server.folder, "scan.pdf"), "rb") as f:
            self.assertEqual(f.read(), b"%PDF-1.4 scan")
        # Logged-in sessions keep their places.
        self.assertIn("scan.pdf", earlier.listdir("."))
        self.assertIn("scan.pdf", printer.listdir("."))
        # The flood lasted: its connections were told why they were closed and came back.
        deadline = time.monotonic() + WAIT
        while not flood.said("Too many connections; closing one that has not logged in."):
            self.assertLess(time.monotonic(), deadline, "no closed connection was told why")
            time.sleep(0.05)
        self.server.wait_for_log("to make room for 127.0.0.5:")
        self.assertIn("SFTP server full (20 connections): closing 127.0.0.", self.server.output())


class Penalty(LimitCase):
    server_args = ("--penalty", "3:6000:12000")

    def test_repeated_failures_hold_one_address_back_and_no_other(self):
        guesser = start_client(self.server.port, source="127.0.0.2")
        try:
            for _ in range(3):
                with self.assertRaises(paramiko.AuthenticationException):
                    guesser.auth_password(USER, "wrong")
        finally:
            guesser.close()
        self.server.wait_for_log("Too many failed logins from 127.0.0.2: its logins are refused for 6 s")
        with self.assertRaises(paramiko.AuthenticationException):
            self.login_from("127.0.0.2")
        # Another address with the right password is not held back.
        self.login_from("127.0.0.3")
        with self.assertRaises(paramiko.AuthenticationException):
            self.login_from("127.0.0.2")
        # After the penalty the right password gets in; the tries during the
        # penalty were not checked and started no other penalty.
        deadline = time.monotonic() + WAIT
        while True:
            try:
                self.login_from("127.0.0.2")
                break
            except paramiko.AuthenticationException:
                self.assertLess(time.monotonic(), deadline, "the penalty never ended")
        self.server.command("status", "STATUS")  # all earlier output has been read
        self.assertEqual(self.server.count("Too many failed logins from 127.0.0.2"), 1)
        self.assertEqual(self.server.count("인증 실패: " + USER), 3)
        # The success started the address afresh.
        with self.assertRaises(paramiko.AuthenticationException):
            self.login_from("127.0.0.2", password="wrong")
        self.login_from("127.0.0.2")
        self.assertEqual(self.server.count("Too many failed logins from 127.0.0.2"), 1)


class IdleSessions(LimitCase):
    """A logged-in connection from which nothing arrives for the idle limit is
    closed, and its place freed, as the FTP servers close theirs; the
    server's own keep-alives do not keep it open, a client that keeps
    talking stays."""

    server_args = ("--idle-timeout-ms", "1000", "--keepalive-ms", "200")

    def test_silent_sessions_are_closed_and_one_that_talks_stays(self):
        def logged_in_without_channel():
            transport = start_client(self.server.port)
            transport.auth_password(USER, PASSWORD)
            return transport

        def logged_in_with_sftp():
            return connect(self.server.port)[0]

        for label, open_session in (("no channel", logged_in_without_channel), ("sftp", logged_in_with_sftp)):
            with self.subTest(label):
                idle_before = self.server.count("유휴 시간 초과: ")
                ended_before = self.server.count("클라이언트 연결 종료: ")
                transport = open_session()
                self.addCleanup(transport.close)
                deadline = time.monotonic() + WAIT
                while transport.is_active():
                    self.assertLess(time.monotonic(), deadline, "the silent session was never closed")
                    time.sleep(0.05)
                self.server.wait_for_log("유휴 시간 초과: ", count=idle_before + 1)
                self.server.wait_for_log("클라이언트 연결 종료: ", count=ended_before + 1)
        # Requests more often than the limit, for several times its length.
        transport, sftp = connect(self.server.port)
        self.addCleanup(transport.close)
        for _ in range(15):
            sftp.listdir(".")
            time.sleep(0.2)
        self.assertTrue(transport.is_active())
        self.assertEqual(sftp.listdir("."), [])


if __name__ == "__main__":
    unittest.main()
