"""Connection limits, passive ports and address, and timeouts."""

import ftplib
import os
import socket
import time
import unittest

from engine_support import (EngineTestCase, FloodOfIdleConnections, PenaltyPerAddress, PlainLogins, RawClient,
                            TestServer, HOST, posix_only)


def open_session(port, source):
    c = RawClient(port, source=source)
    return c, c.reply()


class ConnectionLimits(EngineTestCase):
    server_args = ("--max-conns", "10", "--max-per-ip", "5")

    def test_eleventh_and_sixth_from_one_address_get_421_once_all_have_logged_in(self):
        sessions = []
        try:
            for source in ["127.0.0.1"] * 5 + ["127.0.0.2"] * 5:
                c, greeting = open_session(self.server.port, source)
                sessions.append(c)
                self.assertTrue(greeting.startswith("220"), greeting)
                c.cmd("USER bob")
                self.assertTrue(c.cmd("PASS s3cret-pw").startswith("230"))
            for source in ("127.0.0.3", "127.0.0.1"):
                with self.subTest(source=source):
                    c, reply = open_session(self.server.port, source)
                    self.assertTrue(reply.startswith("421"), reply)
                    self.assertTrue(c.closed_by_peer())
                    c.close()
            # A data connection does not count against the limits.
            host, port = ftplib.parse227(sessions[0].cmd("PASV"))
            data = socket.create_connection((host, port))
            self.assertTrue(sessions[0].cmd("LIST").startswith("150"))
            data.close()
            self.assertTrue(sessions[0].reply().startswith("226"))
        finally:
            for c in sessions:
                c.close()

    def test_a_full_server_closes_the_oldest_connection_not_logged_in_of_the_busiest_address(self):
        sessions = []
        try:
            for source in ["127.0.0.1"] * 4 + ["127.0.0.2"] * 5 + ["127.0.0.3"]:
                c, greeting = open_session(self.server.port, source)
                self.assertTrue(greeting.startswith("220"), greeting)
                sessions.append(c)
            # The first of 127.0.0.1 is the oldest, but 127.0.0.2 holds more.
            sessions[0].cmd("USER bob")
            self.assertTrue(sessions[0].cmd("PASS s3cret-pw").startswith("230"))
            newcomer, greeting = open_session(self.server.port, "127.0.0.4")
            sessions.append(newcomer)
            self.assertTrue(greeting.startswith("220"), greeting)
            self.assertEqual(sessions[4].reply(), "421 Too many connections; closing one that has not logged in.")
            self.assertTrue(sessions[4].closed_by_peer())
            newcomer.cmd("USER bob")
            self.assertTrue(newcomer.cmd("PASS s3cret-pw").startswith("230"))
            for i, c in enumerate(sessions):
                if i != 4:
                    self.assertTrue(c.cmd("NOOP").startswith("200"), i)
            line = self.server.wait_for(lambda l: "Server full (10 connections): closing 127.0.0.2:" in l)
            self.assertIn("not logged in, to make room for 127.0.0.4", line)
        finally:
            for c in sessions:
                c.close()

    def test_a_closed_session_frees_its_place(self):
        sessions = [open_session(self.server.port, "127.0.0.1")[0] for _ in range(5)]
        sessions.pop().close()
        # The server notices the close on its own schedule: retry until the
        # place is free (the per-address limit would refuse otherwise).
        for _ in range(200):
            c, reply = open_session(self.server.port, "127.0.0.1")
            if reply.startswith("220"):
                sessions.append(c)
                break
            c.close()
            time.sleep(0.05)
        else:
            self.fail("the freed place was never given out")
        for c in sessions:
            c.close()


class Flood(PlainLogins, FloodOfIdleConnections, EngineTestCase):
    server_args = FloodOfIdleConnections.LIMIT_ARGS


class Penalty(PlainLogins, PenaltyPerAddress, EngineTestCase):
    server_args = PenaltyPerAddress.PENALTY_ARGS


class PassivePorts(EngineTestCase):
    server_args = ("--pasv-range", "60000-64999")

    def test_pasv_and_epsv_ports_in_range(self):
        f = self.ftp()
        for _ in range(5):
            host, port = ftplib.parse227(f.sendcmd("PASV"))
            self.assertEqual(host, "127.0.0.1")
            self.assertTrue(60000 <= port <= 64999, port)
            port = ftplib.parse229(f.sendcmd("EPSV"), ("127.0.0.1", 0))[1]
            self.assertTrue(60000 <= port <= 64999, port)
        self.assertEqual(self.server.wait_hooks("ftp_PASV", 5), [""] * 5)


class PassiveAddress(unittest.TestCase):
    def announced(self, *options):
        server = TestServer(*options)
        self.addCleanup(server.stop)
        f = ftplib.FTP(timeout=30)
        f.connect(options[options.index("--address") + 1] if "--address" in options else HOST, server.port)
        f.login(server.user, server.password)
        host = ftplib.parse227(f.sendcmd("PASV"))[0]
        f.close()
        return host

    def test_masquerade_only_for_clients_that_reached_it(self):
        cases = [
            # (masquerade, listen address, announced)
            ("127.0.0.1", "127.0.0.1", "127.0.0.1"),
            ("127.0.1.1", "127.0.1.1", "127.0.1.1"),
            # A masquerade address the client did not use (the host name's
            # 127.0.1.1 on Debian, or any other) is never announced.
            ("127.0.1.1", "127.0.0.1", "127.0.0.1"),
            ("192.0.2.7", "127.0.0.1", "127.0.0.1"),
        ]
        for masquerade, address, expected in cases:
            with self.subTest(masquerade=masquerade, address=address):
                self.assertEqual(self.announced("--masquerade", masquerade, "--address", address), expected)


class IdleTimeout(EngineTestCase):
    server_args = ("--idle-timeout", "1")

    def test_idle_control_connection_gets_421_and_is_closed(self):
        c = self.raw()
        c.reply()
        c.cmd("USER bob")
        c.cmd("PASS s3cret-pw")
        self.assertTrue(c.reply().startswith("421"))
        self.assertTrue(c.closed_by_peer())


class AcceptTimeout(EngineTestCase):
    # A data timeout far beyond the test's waits: only the accept limit can
    # end these.
    server_args = ("--accept-timeout", "1", "--data-timeout", "300", "--max-per-ip", "1")

    def test_passive_port_nobody_connects_to(self):
        f = self.ftp()
        cases = [("PASV", "LIST"), ("PASV", "STOR never.bin"), ("EPSV", "NLST"), ("EPSV", "APPE appended.bin")]
        for setup, command in cases:
            with self.subTest(setup=setup, command=command):
                f.sendcmd(setup)
                self.assertTrue(f.sendcmd(command).startswith("150"))
                self.assertTrue(f.getmultiline().startswith("425"))
                self.assertEqual(f.voidcmd("NOOP"), "200 NOOP ok.")
        # The upload that never began left nothing behind.
        self.assertNotIn("never.bin", os.listdir(self.server.home))

    def test_pipelined_upload_and_quit_of_a_client_gone_frees_its_place(self):
        c = self.raw()
        c.reply()
        c.cmd("USER bob")
        self.assertTrue(c.cmd("PASS s3cret-pw").startswith("230"))
        self.assertTrue(c.cmd("PASV").startswith("227"))
        name = "%s:%d" % c.sock.getsockname()[:2]
        c.send("STOR gone.bin\r\nQUIT\r\n")
        c.close()
        line = self.server.wait_for(lambda l: "Disconnected " + name in l)
        self.assertIsNotNone(line, "\n".join(self.server.lines[-20:]))
        # Its place is free: the one session this address may have logs in.
        self.assertEqual(self.ftp().voidcmd("NOOP"), "200 NOOP ok.")


class DataTimeout(EngineTestCase):
    server_args = ("--data-timeout", "1")

    @posix_only  # under wine no 426 comes before the client gives up; not understood yet
    def test_stalled_download_ends_with_426(self):
        self.server.proc  # the server runs
        with open(self.server.path("big.bin"), "wb") as fh:
            fh.write(b"\0" * (64 << 20))
        f = self.ftp()
        f.voidcmd("TYPE I")
        conn = f.transfercmd("RETR big.bin")
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        # Never read: the server's writes stall until its data timeout.
        self.assertTrue(f.getmultiline().startswith("426"))
        conn.close()
        self.assertEqual(f.voidcmd("NOOP"), "200 NOOP ok.")


if __name__ == "__main__":
    unittest.main()
