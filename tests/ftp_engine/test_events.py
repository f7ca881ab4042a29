"""The engine's session events (the test server's --events lines): real
clients do what printers get wrong, and each mishap must come out as the one
event of its kind, with the client's address and the fields the activity
window shows."""

import ftplib
import io
import os
import re
import socket
import ssl
import struct
import unittest

from engine_support import EngineTestCase, RawClient, HOST
from ftps_client import client_context, ssl2_client_hello  # engine_support put tests/support on the path

import test_tls  # its module set-up makes the servers' test certificate


def setUpModule():
    test_tls.setUpModule()


def tearDownModule():
    test_tls.tearDownModule()


FIELD = re.compile(r" (\w+)=(.*?)(?= \w+=|$)")


def parse_event(line):
    """("kind", {"peer": ..., field: value}) of an EVENT line (values may hold spaces)."""
    _, kind, rest = line.split(" ", 2)
    return kind, dict(FIELD.findall(" " + rest))


class EventCase(EngineTestCase):
    def setUp(self):
        self.server_args = ("--events",) + tuple(self.extra_args())
        super().setUp()

    def extra_args(self):
        return ()

    def events(self, kind=None):
        out = []
        for line in self.server.output().splitlines():
            if line.startswith("EVENT "):
                k, fields = parse_event(line)
                if kind is None or k == kind:
                    out.append(fields)
        return out

    def wait_event(self, kind, **expected):
        """The first event of `kind` whose fields include `expected`."""
        def matches(line):
            if not line.startswith("EVENT "):
                return False
            k, fields = parse_event(line)
            return k == kind and all(fields.get(name) == str(value) for name, value in expected.items())
        line = self.server.wait_for(matches)
        self.assertIsNotNone(line, f"no {kind} event with {expected}:\n{self.server.output()}")
        return parse_event(line)[1]


class PlainEvents(EventCase):
    def extra_args(self):
        return ("--accept-timeout", "1", "--max-per-ip", "5", "--drive-fs", "--penalty", "3:60000:60000")

    def test_refused_logins_say_why_and_never_the_password(self):
        cases = [
            ("bob", "wrong-pw-1", "wrong_password"),
            ("alice", "wrong-pw-2", "unknown_user"),
            ("anonymous", "guest@", "anonymous_refused"),
        ]
        for user, password, refusal in cases:
            with self.subTest(user=user):
                f = self.ftp(login=False)
                self.assertReply(530, f.login, user, password)
                event = self.wait_event("login_refused", user=user)
                self.assertEqual(event["refusal"], refusal)
                self.assertEqual(event["peer"], HOST)
                f.close()
        self.assertNotIn("wrong-pw", "\n".join(l for l in self.server.output().splitlines() if l.startswith("EVENT")))

    def test_a_held_back_address_is_told_so_without_its_password_checked(self):
        for attempt in range(3):
            f = self.ftp(login=False)
            self.assertReply(530, f.login, "bob", "wrong")
            f.close()
        f = self.ftp(login=False)
        self.assertReply(530, f.login, "bob", self.server.password)
        event = self.wait_event("login_refused", refusal="penalty_hold")
        self.assertEqual(event["user"], "bob")
        self.assertGreater(int(event["retry_after"]), 0)

    def test_a_session_connects_logs_in_receives_and_disconnects(self):
        f = self.ftp()
        data = os.urandom(70000)
        f.mkd("scans")
        f.storbinary("STOR scans/page1.pdf", io.BytesIO(data))
        f.quit()
        self.wait_event("disconnected", peer=HOST)
        kinds = [parse_event(l)[0] for l in self.server.output().splitlines() if l.startswith("EVENT ")]
        self.assertEqual(kinds, ["connected", "logged_in", "file_received", "disconnected"])
        received = self.events("file_received")[0]
        self.assertEqual((received["path"], received["bytes"]), ("scans/page1.pdf", str(len(data))))
        self.assertEqual(self.events("logged_in")[0]["user"], "bob")
        self.assertGreaterEqual(int(received["duration_ms"]), 0)

    def test_an_upload_cut_tells_what_arrived_and_where_it_stays(self):
        f = self.ftp()
        conn = f.transfercmd("STOR cut.pdf")
        conn.sendall(b"x" * 5000)
        self.wait_receiving(f, "cut.pdf", 5000)
        # A reset, not an orderly end: the upload breaks off.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        self.assertReply(426, f.voidresp)
        event = self.wait_event("upload_cut", path="cut.pdf")
        self.assertEqual((event["bytes"], event["leftover"]), ("5000", "cut.pdf.part"))
        self.assertTrue(os.path.exists(self.server.path("cut.pdf.part")))
        self.assertEqual(self.events("file_received"), [])

    def test_a_path_outside_the_receive_folder(self):
        f = self.ftp()
        path = "C:/a/../../outside/x.pdf"
        self.assertReply(550, f.storbinary, "STOR " + path, io.BytesIO(b"x"))
        self.assertEqual(self.wait_event("path_refused")["path"], path)

    def test_a_data_connection_never_opened(self):
        f = self.ftp()
        for setup, command in (("PASV", "STOR never.pdf"), ("EPSV", "LIST")):
            with self.subTest(command=command):
                start = len(self.events("data_connection_timeout"))
                f.sendcmd(setup)
                self.assertTrue(f.sendcmd(command).startswith("150"))
                self.assertTrue(f.getmultiline().startswith("425"))
                self.server.wait_for(lambda l: len(self.events("data_connection_timeout")) > start)
                event = self.events("data_connection_timeout")[start]
                self.assertEqual((event["peer"], event["waited"]), (HOST, "1"))
        # Nothing was cut: no data connection, no upload.
        self.assertEqual(self.events("upload_cut"), [])

    def test_the_sixth_connection_from_one_address(self):
        clients = [RawClient(self.server.port) for _ in range(5)]
        for c in clients:
            self.addCleanup(c.close)
            self.assertTrue(c.reply().startswith("220"))
        sixth = RawClient(self.server.port)
        self.addCleanup(sixth.close)
        self.assertTrue(sixth.reply().startswith("421"))
        event = self.wait_event("too_many_connections")
        self.assertEqual((event["peer"], event["limit"], event["maximum"]), (HOST, "per_address", "5"))


class FullServerEvents(EventCase):
    def extra_args(self):
        return ("--max-conns", "2")

    def test_a_full_server_refuses_and_makes_room(self):
        # Two that have not logged in: the third takes the place of the oldest.
        first, second = RawClient(self.server.port), RawClient(self.server.port)
        for c in (first, second):
            self.addCleanup(c.close)
            self.assertTrue(c.reply().startswith("220"))
        third = RawClient(self.server.port)
        self.addCleanup(third.close)
        self.assertTrue(third.reply().startswith("220"))
        self.assertTrue(first.reply().startswith("421"))
        dropped = self.wait_event("too_many_connections")
        self.assertEqual((dropped["limit"], dropped["maximum"]), ("total", "2"))
        # Once every place is logged in, a newcomer is refused.
        for c in (second, third):
            c.cmd("USER bob")
            self.assertTrue(c.cmd("PASS " + self.server.password).startswith("230"))
        fourth = RawClient(self.server.port)
        self.addCleanup(fourth.close)
        self.assertTrue(fourth.reply().startswith("421"))
        self.server.wait_for(lambda l: len(self.events("too_many_connections")) >= 2)
        self.assertEqual(self.events("too_many_connections")[1]["limit"], "total")


class TlsEvents(EventCase):
    def extra_args(self):
        cert_dir = test_tls.CERT_DIR
        return ("--tls", "--cert", os.path.join(cert_dir, "server.crt"), "--key", os.path.join(cert_dir, "server.key"))

    def implicit_hello(self, context):
        """An implicit TLS connection with `context`; the client's failure is expected."""
        raw = socket.create_connection((HOST, self.server.port), timeout=30)
        self.addCleanup(raw.close)
        with self.assertRaises((ssl.SSLError, OSError)):
            context.wrap_socket(raw, server_hostname="127.0.0.1").recv(1)

    def test_handshakes_that_fail_say_what_the_device_did(self):
        def verifying():
            return ssl.create_default_context()  # the server's own certificate is in no store

        def old_ciphers():
            ctx = client_context()
            ctx.maximum_version = ssl.TLSVersion.TLSv1_2
            ctx.set_ciphers("aNULL:@SECLEVEL=0")
            return ctx

        cases = [("certificate_refused", verifying, "TLS 1.3"), ("no_shared_cipher", old_ciphers, "TLS 1.2")]
        for problem, context, offered in cases:
            with self.subTest(problem=problem):
                self.implicit_hello(context())
                event = self.wait_event("tls_failed", problem=problem)
                self.assertEqual((event["peer"], event["offered"]), (HOST, offered))

    def test_an_ssl2_form_hello_that_fails(self):
        raw = socket.create_connection((HOST, self.server.port), timeout=30)
        self.addCleanup(raw.close)
        raw.sendall(ssl2_client_hello(bytes([0x01, 0x00, 0x80])))  # SSL2_RC4_128_WITH_MD5 only
        event = self.wait_event("tls_failed")
        self.assertEqual((event["problem"], event["offered"]), ("ssl2_hello", "TLS 1.0"))

    def test_plain_text_after_auth_tls(self):
        c = self.raw()
        self.assertTrue(c.reply().startswith("220"))
        self.assertTrue(c.cmd("AUTH TLS").startswith("234"))
        c.send("USER bob\r\n")
        event = self.wait_event("tls_failed")
        self.assertEqual((event["problem"], event["offered"]), ("not_tls", ""))

    def test_a_login_before_tls_is_refused_as_such(self):
        c = self.raw()
        self.assertTrue(c.reply().startswith("220"))
        self.assertTrue(c.cmd("USER bob").startswith("550"))
        self.assertTrue(c.cmd("PASS whatever").startswith("550"))
        event = self.wait_event("login_refused")
        self.assertEqual((event["refusal"], event["user"]), ("tls_required", "bob"))
        c.close()
        self.wait_event("disconnected")
        self.assertEqual(len(self.events("login_refused")), 1)

    def test_a_data_connection_given_up_before_its_handshake_is_no_tls_failure(self):
        # ftplib opens the data connection before it sends STOR and closes it
        # unprotected when STOR is refused: the device gave it up, its TLS is
        # fine.
        f = ftplib.FTP_TLS(context=client_context(), timeout=30)
        f.connect(HOST, self.server.port)
        f.login(self.server.user, self.server.password)
        f.prot_p()
        f.mkd("taken")
        with self.assertRaises(ftplib.error_perm):
            f.storbinary("STOR taken", io.BytesIO(b"z" * 100))  # a folder has that name
        f.quit()
        self.wait_event("disconnected")
        self.assertEqual(self.events("tls_failed"), [])

    def test_a_tls_session_receives(self):
        f = ftplib.FTP_TLS(context=client_context(), timeout=30)
        self.addCleanup(self._close, f)
        f.connect(HOST, self.server.port)
        f.login(self.server.user, self.server.password)
        f.prot_p()
        f.storbinary("STOR t.pdf", io.BytesIO(b"y" * 1234))
        self.assertEqual(self.wait_event("file_received")["bytes"], "1234")
        self.assertEqual(self.events("tls_failed"), [])


if __name__ == "__main__":
    unittest.main()
