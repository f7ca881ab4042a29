"""The TLS variant: implicit and explicit FTPS on one port, protection of
the control and data connections, with ftplib, curl and lftp."""

import ftplib
import io
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from engine_support import (DataThreadBursts, DataThreadChurn, EngineTestCase, FloodOfIdleConnections,
                            PenaltyPerAddress, TestServer, HOST)
from ftps_client import ImplicitFTP_TLS, client_context  # engine_support put tests/support on the path

CURL = shutil.which("curl")
LFTP = shutil.which("lftp")
OPENSSL = shutil.which("openssl")
CERT_DIR = None


def setUpModule():
    global CERT_DIR
    if not OPENSSL:
        raise unittest.SkipTest("openssl missing")
    CERT_DIR = tempfile.mkdtemp(prefix="ftp_engine_cert_")
    subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-keyout", os.path.join(CERT_DIR, "server.key"),
                    "-out", os.path.join(CERT_DIR, "server.crt")], check=True, capture_output=True)


def tearDownModule():
    if CERT_DIR:
        shutil.rmtree(CERT_DIR, ignore_errors=True)


class TlsCase(EngineTestCase):
    extra_server_args = ()

    def setUp(self):
        self.server_args = ("--tls", "--cert", os.path.join(CERT_DIR, "server.crt"), "--key",
                            os.path.join(CERT_DIR, "server.key")) + tuple(self.extra_server_args)
        super().setUp()

    def explicit(self, login=True, prot_p=True):
        f = ftplib.FTP_TLS(context=client_context(), timeout=30)
        f.connect(HOST, self.server.port)
        self.addCleanup(self._close, f)
        if login:
            f.login(self.server.user, self.server.password)  # AUTH TLS first
            if prot_p:
                f.prot_p()
        return f

    def implicit(self):
        f = ImplicitFTP_TLS(context=client_context(), timeout=30)
        f.connect(HOST, self.server.port)
        self.addCleanup(self._close, f)
        f.login(self.server.user, self.server.password)
        return f


class ControlProtection(TlsCase):
    def test_login_refused_until_tls_whatever_the_credentials(self):
        for user, password in (("bob", "s3cret-pw"), ("anonymous", "x"), ("bob", "wrong")):
            with self.subTest(user=user):
                c = self.raw()
                self.assertTrue(c.reply().startswith("220"))
                self.assertTrue(c.cmd("USER " + user).startswith("550"))
                self.assertTrue(c.cmd("PASS " + password).startswith("550"))
                for command in ("PASV", "EPSV", "STOR a", "LIST"):
                    self.assertTrue(c.cmd(command).startswith("530"))
        self.assertEqual(self.server.hooks("on_login"), [])
        self.assertEqual(os.listdir(self.server.home), [])

    def test_feat_lists_tls_and_pbsz_prot_need_tls(self):
        c = self.raw()
        c.reply()
        feat = c.cmd("FEAT")
        for feature in ("AUTH TLS", "PBSZ", "PROT"):
            self.assertIn("\n " + feature, feat)
        self.assertTrue(c.cmd("PBSZ 0").startswith("503"))
        self.assertTrue(c.cmd("PROT P").startswith("503"))
        self.assertTrue(c.cmd("AUTH KERBEROS").startswith("504"))

    def test_auth_variants_accepted(self):
        for variant in ("TLS", "SSL", "TLS-C", "TLS-P", "tls"):
            with self.subTest(variant=variant):
                c = self.raw()
                c.reply()
                self.assertTrue(c.cmd("AUTH " + variant).startswith("234"))
                tls = client_context().wrap_socket(c.sock, server_hostname=HOST)
                tls.sendall(b"NOOP\r\n")
                self.assertTrue(tls.recv(100).startswith(b"200"))
                tls.close()


class ExplicitFTPS(TlsCase):
    def test_upload_download_list_with_ftplib(self):
        f = self.explicit()
        f.storbinary("STOR a.pdf", io.BytesIO(b"%PDF secret" * 1000))
        self.assertEqual(self.read("a.pdf"), b"%PDF secret" * 1000)
        self.server.wait_hook("on_file_received", self.server.path("a.pdf"))
        got = []
        f.retrbinary("RETR a.pdf", got.append)
        self.assertEqual(b"".join(got), b"%PDF secret" * 1000)
        self.assertEqual([n for n, _ in f.mlsd()], ["a.pdf"])
        lines = []
        f.retrlines("LIST", lines.append)
        self.assertTrue(lines[0].endswith(" a.pdf"))

    def test_round_trip_sizes_around_the_hand_over_to_a_data_thread(self):
        # The TLS state stays with the connection when it changes threads.
        self.assertRoundTrips(self.explicit(), os.urandom)

    def test_pipelined_replies_keep_their_order_after_a_held_passive_reply(self):
        f = self.explicit()
        f.sock.sendall(b"PASV\r\nNOOP\r\nEPSV\r\nPWD\r\n")
        self.assertTrue(f.getresp().startswith("227 "))
        self.assertTrue(f.getresp().startswith("200"))
        self.assertTrue(f.getresp().startswith("229 "))
        self.assertTrue(f.getresp().startswith("257"))
        f.storbinary("STOR a.pdf", io.BytesIO(b"%PDF held"))
        self.assertEqual(self.read("a.pdf"), b"%PDF held")

    def test_data_commands_refused_until_prot_p(self):
        f = self.explicit(prot_p=False)
        for command in ("PASV", "EPSV", "PORT 127,0,0,1,200,10", "EPRT |1|127.0.0.1|51210|"):
            with self.subTest(command=command):
                self.assertReply(521, f.sendcmd, command)
        self.assertReply(503, f.sendcmd, "PROT P")  # PBSZ first
        self.assertReply(200, f.sendcmd, "PBSZ 0")
        self.assertReply(534, f.sendcmd, "PROT C")
        self.assertReply(200, f.sendcmd, "PROT P")
        self.assertReply(227, f.sendcmd, "PASV")
        self.assertReply(534, f.sendcmd, "CCC")

    def test_upload_without_close_notify_is_truncated(self):
        f = self.explicit()
        f.voidcmd("TYPE I")
        conn = f.transfercmd("STOR cut.bin")
        conn.sendall(b"c" * 100000)
        # Close the TCP connection without the TLS close_notify.
        raw = socket.socket(fileno=conn.detach())
        raw.close()
        self.assertTrue(f.getmultiline().startswith("426"))
        self.server.wait_hook("on_incomplete_file_received", self.server.path("cut.bin"))
        self.assertEqual(self.server.hooks("on_file_received"), [])
        self.assertTrue(os.path.exists(self.server.path("cut.bin.part")))
        self.assertFalse(os.path.exists(self.server.path("cut.bin")))

    def test_data_connection_may_resume_the_control_session(self):
        f = self.explicit()
        f.voidcmd("NOOP")  # lets the client read the session ticket
        f.voidcmd("TYPE I")
        self.write("r.bin", b"resumed")
        host, port = ftplib.parse227(f.sendcmd("PASV"))
        raw = socket.create_connection((host, port), timeout=30)
        f.putcmd("RETR r.bin")
        conn = f.context.wrap_socket(raw, server_hostname=HOST, session=f.sock.session)
        self.assertTrue(f.getresp().startswith("150"))
        got = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            got += chunk
        reused = conn.session_reused
        conn.unwrap()
        conn.close()
        f.voidresp()
        self.assertEqual(got, b"resumed")
        self.assertTrue(reused)

    def test_data_handshake_is_answered_before_the_transfer_command(self):
        # curl finishes the data connection's TLS handshake before it sends
        # STOR; a server that accepts only at the command leaves it waiting.
        f = self.explicit()
        f.voidcmd("TYPE I")
        host, port = ftplib.parse227(f.sendcmd("PASV"))
        raw = socket.create_connection((host, port), timeout=10)
        conn = f.context.wrap_socket(raw, server_hostname=HOST)  # times out if nobody answers
        self.assertTrue(f.sendcmd("STOR early.bin").startswith("150"))
        conn.sendall(b"handshake first")
        conn.unwrap()
        conn.close()
        f.voidresp()
        self.assertEqual(self.read("early.bin"), b"handshake first")

    def test_curl_explicit_with_ssl_reqd(self):
        if not CURL:
            self.skipTest("curl missing")
        src = os.path.join(self.server.tmp, "c.bin")
        with open(src, "wb") as fh:
            fh.write(os.urandom(3 << 20))
        subprocess.run([CURL, "-sS", "--fail", "-k", "--ssl-reqd", "-T", src, self.server.url("c.bin")], check=True,
                       timeout=60)
        with open(src, "rb") as fh:
            self.assertEqual(self.read("c.bin"), fh.read())
        got = subprocess.run([CURL, "-sS", "--fail", "-k", "--ssl-reqd", self.server.url("c.bin")], check=True,
                             timeout=60, capture_output=True).stdout
        self.assertEqual(got, self.read("c.bin"))

    def test_lftp_with_ssl_force(self):
        if not LFTP:
            self.skipTest("lftp missing")
        src = os.path.join(self.server.tmp, "l.bin")
        with open(src, "wb") as fh:
            fh.write(b"lftp data" * 10000)
        script = ("set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:verify-certificate no; "
                  "set net:max-retries 1; set net:timeout 20; "
                  "open -u bob,s3cret-pw -p %d %s; put %s -o l.bin; cls -1; bye" % (self.server.port, HOST, src))
        env = dict(os.environ, HOME=self.server.tmp)
        out = subprocess.run([LFTP, "-c", script], check=True, timeout=120, capture_output=True, env=env).stdout
        self.assertIn(b"l.bin", out)
        self.assertEqual(self.read("l.bin"), b"lftp data" * 10000)


class SessionOfferingFTP_TLS(ftplib.FTP_TLS):
    """Offers a TLS session on every data connection, as lftp and curl do
    (ftplib itself offers none): by default the control connection's own,
    or `offer` when set. Records whether the server resumed it and which
    version the data connection speaks."""

    offer = None

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        session = self.offer if self.offer is not None else self.sock.session
        conn = self.context.wrap_socket(conn, server_hostname=self.host, session=session)
        self.data_connections.append((conn.session_reused, conn.version()))
        return conn, size


class ImplicitSessionOfferingFTP_TLS(SessionOfferingFTP_TLS, ImplicitFTP_TLS):
    pass


# (label, version, session tickets offered by the client): TLS 1.2 resumes
# by ticket or, without tickets, by session id from the server's cache;
# TLS 1.3 only by ticket, which the client holds once it has read the
# NewSessionTicket that follows the control connection's handshake.
RESUMPTION_CASES = [
    ("tls1.2 ticket", ssl.TLSVersion.TLSv1_2, True),
    ("tls1.2 session id", ssl.TLSVersion.TLSv1_2, False),
    ("tls1.3 ticket", ssl.TLSVersion.TLSv1_3, True),
]


class DataSessionResumption(TlsCase):
    """Data connections resume the TLS session of their own control
    connection when the client offers it, which saves the full handshake per
    file (and clients that insist on resumption work); a session of another
    control connection is never resumed there."""

    @staticmethod
    def context_for(version, tickets):
        ctx = client_context()
        ctx.minimum_version = ctx.maximum_version = version
        if not tickets:
            ctx.options |= ssl.OP_NO_TICKET
        return ctx

    def offering(self, ctx, implicit=False):
        f = (ImplicitSessionOfferingFTP_TLS if implicit else SessionOfferingFTP_TLS)(context=ctx, timeout=30)
        f.data_connections = []
        f.connect(HOST, self.server.port)
        self.addCleanup(self._close, f)
        f.login(self.server.user, self.server.password)
        if not implicit:
            f.prot_p()
        return f

    def test_data_connections_resume_the_control_session(self):
        payloads = [b"", os.urandom(200 * 1000), os.urandom(3 << 20)]
        for label, version, tickets in RESUMPTION_CASES:
            for implicit in (False, True):
                with self.subTest(case=label, implicit=implicit):
                    f = self.offering(self.context_for(version, tickets), implicit)
                    names = []
                    for i, data in enumerate(payloads):
                        name = "%s-%s-%d.bin" % (label.replace(" ", "_"), implicit, i)
                        f.storbinary("STOR " + name, io.BytesIO(data))
                        names.append(name)
                    f.quit()
                    expected_version = "TLSv1.3" if version == ssl.TLSVersion.TLSv1_3 else "TLSv1.2"
                    self.assertEqual(f.data_connections, [(True, expected_version)] * len(payloads))
                    for name, data in zip(names, payloads):
                        self.assertEqual(self.read(name), data)

    def test_session_of_another_control_connection_is_not_resumed(self):
        data = os.urandom(300 * 1000)
        for label, version, tickets in RESUMPTION_CASES:
            with self.subTest(case=label):
                ctx = self.context_for(version, tickets)
                first = self.offering(ctx)
                first.storbinary("STOR own.bin", io.BytesIO(b"own"))
                # The session is resumable: its own data connection resumed it.
                self.assertEqual(first.data_connections[0][0], True)
                second = self.offering(ctx)
                second.offer = first.sock.session
                name = "foreign-%s.bin" % label.replace(" ", "_")
                second.storbinary("STOR " + name, io.BytesIO(data))
                # A full handshake instead, and the upload goes through.
                self.assertEqual([reused for reused, _ in second.data_connections], [False])
                self.assertEqual(self.read(name), data)
                second.quit()
                first.quit()


class TlsDiskRefusal(TlsCase):
    """Writes past 1 MiB fail in the server as on a full disk."""
    server_kwargs = {"max_file_size": 1 << 20}

    def test_refused_write_answers_451_and_the_session_goes_on(self):
        f = self.explicit()
        f.voidcmd("TYPE I")
        conn = f.transfercmd("STOR big.bin")
        try:
            conn.sendall(os.urandom(3 << 20))
            conn.unwrap()
        except (OSError, ssl.SSLError):
            pass  # the server stops reading once the file is refused
        conn.close()
        self.assertReply(451, f.getresp)
        self.server.wait_hook("on_incomplete_file_received", self.server.path("big.bin"))
        self.assertLessEqual(os.path.getsize(self.server.path("big.bin.part")), 1 << 20)
        f.storbinary("STOR after.bin", io.BytesIO(b"clean start"))
        self.assertEqual(self.read("after.bin"), b"clean start")


class ImplicitFTPS(TlsCase):
    def test_implicit_client_needs_no_pbsz_prot(self):
        f = self.implicit()
        f.storbinary("STOR i.pdf", io.BytesIO(b"implicit"))
        self.assertEqual(self.read("i.pdf"), b"implicit")
        self.assertEqual(f.nlst(), ["i.pdf"])
        self.assertReply(503, f.sendcmd, "AUTH TLS")

    def test_curl_implicit_ftps(self):
        if not CURL:
            self.skipTest("curl missing")
        src = os.path.join(self.server.tmp, "c.bin")
        with open(src, "wb") as fh:
            fh.write(os.urandom(1 << 20))
        url = "ftps://bob:s3cret-pw@%s:%d/c.bin" % (HOST, self.server.port)
        subprocess.run([CURL, "-sS", "--fail", "-k", "-T", src, url], check=True, timeout=60)
        with open(src, "rb") as fh:
            self.assertEqual(self.read("c.bin"), fh.read())
        got = subprocess.run([CURL, "-sS", "--fail", "-k", url], check=True, timeout=60, capture_output=True).stdout
        self.assertEqual(got, self.read("c.bin"))

    def test_server_picks_the_suite_unless_the_client_puts_chacha20_first(self):
        if not CURL:
            self.skipTest("curl missing")
        url = "ftps://bob:s3cret-pw@%s:%d/" % (HOST, self.server.port)
        cases = [
            (["--tls13-ciphers", "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384"],
             "TLS_CHACHA20_POLY1305_SHA256"),
            (["--tls13-ciphers", "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384"],
             "TLS_AES_256_GCM_SHA384"),
            (["--tls-max", "1.2", "--ciphers", "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384"],
             "ECDHE-RSA-CHACHA20-POLY1305"),
            (["--tls-max", "1.2", "--ciphers", "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384"],
             "ECDHE-RSA-AES256-GCM-SHA384"),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                run = subprocess.run([CURL, "-sS", "-v", "--fail", "-k"] + options + [url], timeout=60,
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("SSL connection using", run.stderr)
                used = [l for l in run.stderr.splitlines() if "SSL connection using" in l][0]
                self.assertTrue(used.rstrip().endswith(" " + expected), used)

    def test_key_exchange_uses_a_fast_group_whenever_the_client_has_one(self):
        # (client's groups, its first one carries the key share; TLS version; group used)
        cases = [
            ("P-384:X25519", "-tls1_3", "X25519"),
            ("P-384:P-521:P-256:X25519", "-tls1_3", "X25519"),
            ("P-521:P-256", "-tls1_3", "prime256v1"),
            ("X448:P-256", "-tls1_3", "prime256v1"),
            ("P-384:P-521:P-256:X25519", "-tls1_2", "X25519"),
            # Only slow groups: the client's own share is taken.
            ("P-384", "-tls1_3", "secp384r1"),
            ("P-521:P-384", "-tls1_3", "secp521r1"),
            ("P-384", "-tls1_2", "secp384r1"),
        ]
        for groups, version, expected in cases:
            with self.subTest(groups=groups, version=version):
                run = subprocess.run([OPENSSL, "s_client", "-connect", "%s:%d" % (HOST, self.server.port),
                                      version, "-groups", groups, "-ign_eof"], input=b"QUIT\r\n", timeout=60,
                                     capture_output=True)
                out = run.stdout.decode("utf-8", "replace")
                temp_key = [l for l in out.splitlines() if l.startswith("Server Temp Key:")]
                self.assertEqual(len(temp_key), 1, out + run.stderr.decode("utf-8", "replace"))
                self.assertIn(" %s, " % expected, temp_key[0])
                self.assertIn("221 ", out)  # the session works

    def test_tls_1_0_client_uploads(self):
        if not CURL:
            self.skipTest("curl missing")
        src = os.path.join(self.server.tmp, "old.bin")
        with open(src, "wb") as fh:
            fh.write(b"old scanner" * 1000)
        url = "ftps://bob:s3cret-pw@%s:%d/old.bin" % (HOST, self.server.port)
        # The client itself needs security level 0 to offer TLS 1.0.
        subprocess.run([CURL, "-sS", "--fail", "-k", "--tlsv1.0", "--tls-max", "1.0", "--ciphers",
                        "DEFAULT:@SECLEVEL=0", "-T", src, url], check=True, timeout=60)
        self.assertEqual(self.read("old.bin"), b"old scanner" * 1000)
        self.assertIsNotNone(self.server.wait_for(lambda l: "Implicit TLS (TLSv1)" in l, timeout=10))

    def test_failed_handshake_ends_only_that_connection(self):
        s = socket.create_connection((HOST, self.server.port), timeout=30)
        s.sendall(b"\x16\x03\x01\x00\x05hello")  # a broken ClientHello
        self.assertEqual(s.recv(100)[:1] in (b"", b"\x15"), True)
        s.close()
        f = self.implicit()
        self.assertEqual(f.voidcmd("NOOP"), "200 NOOP ok.")


def sslv2_client_hello(version, ciphers=(0x010080, 0x00C013, 0x00C014, 0x00002F, 0x000035, 0x00000A, 0x0000FF)):
    """A CLIENT-HELLO in SSL 2.0's record form, as old TLS 1.0 stacks open
    with: a two-byte length with the high bit set, then message type 1, the
    highest version offered, the lengths of the cipher list, session id and
    challenge, and those. The ciphers are three bytes each: one of SSL 2.0
    (RC4-MD5), then TLS suites (ECDHE-RSA and RSA with AES-CBC, 3DES, and the
    renegotiation SCSV) as 0x00 and their two-byte number."""
    cipher_list = b"".join(cipher.to_bytes(3, "big") for cipher in ciphers)
    challenge = os.urandom(16)
    body = (bytes([1]) + version.to_bytes(2, "big") + len(cipher_list).to_bytes(2, "big") + (0).to_bytes(2, "big")
            + len(challenge).to_bytes(2, "big") + cipher_list + challenge)
    return bytes([0x80 | (len(body) >> 8), len(body) & 0xFF]) + body


class ClientThatSpeaksFirst(TlsCase):
    def first_answer(self, pieces):
        """What the server sends first to a client that opens with `pieces`
        (sent one after the other, each in a segment of its own)."""
        s = socket.create_connection((HOST, self.server.port), timeout=30)
        self.addCleanup(s.close)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for i, piece in enumerate(pieces):
            if i > 0:
                time.sleep(0.02)  # the rest of the hello comes a moment later
            s.sendall(piece)
        data = b""
        while len(data) < 11:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        return data

    def test_sslv2_form_client_hello_gets_tls_and_plain_openings_the_greeting(self):
        tls_1_0 = sslv2_client_hello(0x0301)
        cases = [
            # (what the client opens with, the version of the ServerHello; None: the plain greeting)
            ("SSL 2.0 form offering TLS 1.0", [tls_1_0], b"\x03\x01"),
            ("SSL 2.0 form offering TLS 1.1", [sslv2_client_hello(0x0302)], b"\x03\x02"),
            ("its header and the rest apart", [tls_1_0[:2], tls_1_0[2:]], b"\x03\x01"),
            ("SSL 2.0 form offering SSL 2.0 only", [sslv2_client_hello(0x0002, (0x010080,))], None),
            ("high bit, not a CLIENT-HELLO", [b"\x80\x2e\x02\x03\x01" + bytes(0x2b)], None),
            ("a plain command", [b"USER bob\r\n"], None),
        ]
        for label, pieces, version in cases:
            with self.subTest(label):
                answer = self.first_answer(pieces)
                if version is None:
                    self.assertTrue(answer.startswith(b"220 "), answer)
                else:
                    # A handshake record holding a ServerHello (type 2) of that version.
                    self.assertEqual(answer[:1], b"\x16", answer)
                    self.assertEqual(answer[5:6], b"\x02", answer)
                    self.assertEqual(answer[9:11], version, answer)
        # Clients of today, implicit and explicit, are served as before.
        self.assertEqual(self.implicit().voidcmd("NOOP"), "200 NOOP ok.")
        self.assertEqual(self.explicit().voidcmd("NOOP"), "200 NOOP ok.")


class MissingCertificate(unittest.TestCase):
    def test_server_refuses_to_start(self):
        with self.assertRaises(RuntimeError):
            TestServer("--tls", "--cert", "/nonexistent.crt", "--key", "/nonexistent.key")


class TlsDataThreadLifetime(DataThreadBursts, TlsCase):
    # With several sessions open their handshakes run on the data threads too.
    extra_server_args = DataThreadBursts.DATA_THREAD_ARGS

    def client(self):
        return self.explicit()


class TlsDataThreadChurn(DataThreadChurn, TlsCase):
    extra_server_args = DataThreadChurn.DATA_THREAD_ARGS

    def client(self):
        return self.explicit()



class TlsLogins:
    """login_from() for the limit mixins: an explicit FTPS client bound to `source`."""

    def login_from(self, source, password=None):
        f = ftplib.FTP_TLS(context=client_context(), timeout=30)
        f.connect(HOST, self.server.port, source_address=(source, 0))
        try:
            f.login(self.server.user, self.server.password if password is None else password)
            f.prot_p()
        except BaseException:
            f.close()
            raise
        self.addCleanup(self._close, f)
        return f


class TlsFlood(TlsLogins, FloodOfIdleConnections, TlsCase):
    extra_server_args = FloodOfIdleConnections.LIMIT_ARGS
    # The flood's connections are replaced faster than the server waits to
    # see whether TLS comes (300 ms) before its greeting, and before the
    # greeting a connection is closed without a word.
    DROPPED = None


class TlsPenalty(TlsLogins, PenaltyPerAddress, TlsCase):
    extra_server_args = PenaltyPerAddress.PENALTY_ARGS


if __name__ == "__main__":
    unittest.main()
