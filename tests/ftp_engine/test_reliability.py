"""Uploads cut in every way a printer network cuts them, slow and silent
clients, and markers that point past the end of a file: the server must stay
up, answer at once, keep its slots for real clients and never store or report
a corrupted file."""

import ftplib
import io
import os
import shutil
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from engine_support import EngineTestCase, TestServer, RawClient, HOST, INSTRUMENTED, posix_only

OPENSSL = shutil.which("openssl")

# Past the 256 KiB after which a transfer moves from the server thread to a
# data loop: the cut then meets the connection on its new thread.
PAST_HAND_OVER = (256 << 10) + 200000


def reset(sock):
    """Closes with RST instead of FIN."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


class Control:
    """A minimal control connection for the stress loops (ftplib is too slow
    and too polite for hundreds of rude cuts)."""

    def __init__(self, port, source, user, password, tls_context=None):
        self.raw = RawClient(port, timeout=30, source=source)
        self.tls_context = tls_context
        self.expect("220")
        if tls_context:
            self.cmd("AUTH TLS", "234")
            self.raw.sock = tls_context.wrap_socket(self.raw.sock, server_hostname=HOST)
        self.cmd("USER " + user, "331")
        self.cmd("PASS " + password, "230")
        if tls_context:
            self.cmd("PBSZ 0", "200")
            self.cmd("PROT P", "200")
        self.cmd("TYPE I", "200")

    def expect(self, code):
        reply = self.raw.reply()
        if not reply.startswith(code):
            raise AssertionError("expected %s, got %r" % (code, reply))
        return reply

    def cmd(self, line, code):
        self.raw.send(line + "\r\n")
        return self.expect(code)

    def open_upload(self, name):
        reply = self.cmd("PASV", "227")
        numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
        port = int(numbers[4]) * 256 + int(numbers[5])
        data = socket.create_connection((HOST, port), timeout=30, source_address=(self.raw.sock.getsockname()[0], 0))
        self.raw.send("STOR %s\r\n" % name)
        self.expect("150")
        if self.tls_context:
            data = self.tls_context.wrap_socket(data, server_hostname=HOST, session=self.raw.sock.session)
        return data


def cut_uploads(server, source, mode, rounds, tls_context=None, errors=None):
    """`rounds` uploads from `source`, each cut past the hand-over point:
    reset_both: data and control reset together;
    abor_reset: ABOR, then the data connection reset;
    abor_close: ABOR, then the data connection closed in order."""
    payload = b"\xa5" * 65536
    try:
        for i in range(rounds):
            c = Control(server.port, source, server.user, server.password, tls_context)
            data = c.open_upload("cut_%s_%s_%d.bin" % (mode, source, i))
            sent = 0
            while sent < PAST_HAND_OVER:
                data.sendall(payload)
                sent += len(payload)
            if mode == "reset_both":
                reset(data)
                reset(c.raw.sock)
                continue
            c.raw.send("ABOR\r\n")
            if mode == "abor_reset":
                reset(data)
            else:
                data.close()
            # 426 for the transfer, then 226 for the ABOR (in either order of
            # arrival relative to the data close); the session goes on.
            codes = {c.raw.reply()[:3], c.raw.reply()[:3]}
            if not codes <= {"426", "225", "226"}:
                raise AssertionError("ABOR answered %r" % codes)
            c.cmd("NOOP", "200")
            reset(c.raw.sock)
    except Exception as e:  # reported to the test's thread
        if errors is not None:
            errors.append("%s from %s: %r" % (mode, source, e))


class CutUploadStress:
    """Four clients from different loopback addresses cut uploads in one way
    in parallel; the server must survive and serve a clean upload after."""

    ROUNDS = 60
    tls_context = None

    def run_mode(self, mode):
        errors = []
        threads = [threading.Thread(target=cut_uploads,
                                    args=(self.server, "127.0.0.%d" % (2 + k), mode, self.ROUNDS,
                                          self.tls_context, errors))
                   for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=300)
        self.assertIsNone(self.server.proc.poll(), "the server died:\n" + self.server.output()[-3000:])
        # Errors of the client side are fine only while the server lives;
        # a crash shows as connection errors here, so report them too.
        self.assertEqual(errors, [])
        f = self.clean_client()
        data = os.urandom(PAST_HAND_OVER)
        f.storbinary("STOR after.bin", io.BytesIO(data))
        self.assertEqual(self.read("after.bin"), data)
        f.quit()

    @posix_only  # wine reports a reset that follows data as the end of the upload
    def test_reset_right_after_stor_ends_the_transfer_at_once(self):
        # The reset often lands before the server has accepted the data
        # connection; the transfer must fail then and there, not after the
        # data timeout, and the session goes on.
        c = Control(self.server.port, "127.0.0.1", self.server.user, self.server.password, self.tls_context)
        c.raw.sock.settimeout(15)
        for i in range(20):
            reply = c.cmd("PASV", "227")
            numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
            data = socket.create_connection((HOST, int(numbers[4]) * 256 + int(numbers[5])), timeout=30)
            c.raw.send("STOR early%d.bin\r\n" % i)
            data.sendall(b"abc")
            reset(data)
            self.assertTrue(c.raw.reply().startswith("150"))
            self.assertRegex(c.raw.reply(), r"^42[56] ")
        c.cmd("NOOP", "200")
        self.assertEqual(self.server.hooks("on_file_received"), [])

    def test_reset_of_both_connections(self):
        self.run_mode("reset_both")

    def test_abor_then_reset_of_the_data_connection(self):
        self.run_mode("abor_reset")

    def test_abor_then_orderly_close_of_the_data_connection(self):
        self.run_mode("abor_close")


class PlainCutUploads(CutUploadStress, EngineTestCase):
    server_args = ("--max-per-ip", "10", "--max-conns", "50")

    def clean_client(self):
        return self.ftp()


def tls_client_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


@unittest.skipUnless(OPENSSL, "openssl missing")
class WithCertificate:
    """A throw-away certificate for the class's TLS server: server_args gets
    TLS_ARGS followed by the TLS options."""

    TLS_ARGS = ()

    @classmethod
    def setUpClass(cls):
        cls.cert_dir = tempfile.mkdtemp(prefix="ftp_engine_cert_")
        subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-keyout", os.path.join(cls.cert_dir, "server.key"),
                        "-out", os.path.join(cls.cert_dir, "server.crt")], check=True, capture_output=True)
        cls.server_args = tuple(cls.TLS_ARGS) + ("--tls", "--cert", os.path.join(cls.cert_dir, "server.crt"),
                                                 "--key", os.path.join(cls.cert_dir, "server.key"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.cert_dir, ignore_errors=True)

    def clean_client(self):
        f = ftplib.FTP_TLS(context=tls_client_context(), timeout=30)
        f.connect(HOST, self.server.port)
        f.login(self.server.user, self.server.password)
        f.prot_p()
        self.addCleanup(self._close, f)
        return f


class TlsCutUploads(WithCertificate, CutUploadStress, EngineTestCase):
    ROUNDS = 30
    TLS_ARGS = ("--max-per-ip", "10", "--max-conns", "50")
    tls_context = tls_client_context()

    def test_plain_text_after_auth_tls_is_never_executed(self):
        # Two lines in one segment: the USER sent in clear must not be
        # answered (or run) once the connection is protected.
        c = RawClient(self.server.port)
        self.addCleanup(c.close)
        self.assertTrue(c.reply().startswith("220"))
        c.send(b"AUTH TLS\r\nUSER bob\r\n")
        self.assertTrue(c.reply().startswith("234"))
        self.assertEqual(c.buf, b"")
        c.sock = self.tls_context.wrap_socket(c.sock, server_hostname=HOST)
        self.assertEqual(c.cmd("NOOP"), "200 NOOP ok.")
        # The USER never happened: a PASS now has no user to go with.
        self.assertTrue(c.cmd("PASS " + self.server.password).startswith("503"))
        self.assertEqual(self.server.hooks("on_login"), [])
        self.assertNotIn("HOOK process_command USER bob", self.server.output())




def rss_kib(pid):
    with open("/proc/%d/status" % pid) as fh:
        for line in fh:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class SlowAndSilentClients(EngineTestCase):
    """Time limits count from the start of what is awaited: a login from the
    greeting, a command line from its first byte."""

    server_args = ("--max-per-ip", "5", "--max-conns", "10", "--login-timeout", "3", "--line-timeout", "1",
                   "--idle-timeout", "300")

    def test_ten_silent_or_trickling_clients_cannot_keep_a_printer_out(self):
        stop = threading.Event()
        clients = []

        def trickle(sock, data, pause):
            try:
                while not stop.is_set():
                    for b in data:
                        sock.send(bytes([b]))
                        if stop.wait(pause):
                            return
            except OSError:
                pass

        behaviours = ("silent", "byte_a_while", "noop_lines", "silent", "byte_a_while")
        for source in ("127.0.0.2", "127.0.0.3"):
            for behaviour in behaviours:
                c = self.raw(source=source)
                self.assertTrue(c.reply().startswith("220"))
                clients.append((behaviour, c))
                if behaviour == "byte_a_while":  # never ends a line
                    threading.Thread(target=trickle, args=(c.sock, b"USER bob", 0.3), daemon=True).start()
                elif behaviour == "noop_lines":  # whole lines, never a login
                    threading.Thread(target=trickle, args=(c.sock, b"NOOP\r\n", 0.05), daemon=True).start()
        self.addCleanup(stop.set)
        # A printer on one of the full addresses gets in once the limits
        # have ended those sessions.
        start = time.monotonic()
        f = None
        while time.monotonic() - start < 20:
            try:
                f = self.server.ftp(source="127.0.0.2", timeout=10)
                break
            except ftplib.error_temp:  # 421 Too many connections
                time.sleep(0.2)
        self.assertIsNotNone(f, "the printer never got in")
        self.addCleanup(self._close, f)
        f.storbinary("STOR printer.pdf", io.BytesIO(b"%PDF scan"))
        self.assertEqual(self.read("printer.pdf"), b"%PDF scan")
        stop.set()
        # Each of the ten heard why it was closed.
        for behaviour, c in clients:
            with self.subTest(behaviour=behaviour):
                c.sock.settimeout(10)
                replies = []
                try:
                    while True:
                        replies.append(c.reply())
                except (EOFError, OSError):
                    pass
                self.assertTrue(any(r.startswith("421") for r in replies), replies[-3:])
        self.assertIsNotNone(self.server.wait_for(lambda l: "Login timeout of" in l, timeout=1))
        self.assertIsNotNone(self.server.wait_for(lambda l: "Command line timeout of" in l, timeout=1))

    def test_logged_in_session_with_an_unfinished_line_is_closed(self):
        c = self.raw()
        c.reply()
        c.cmd("USER bob")
        self.assertTrue(c.cmd("PASS s3cret-pw").startswith("230"))
        c.send("NOO")
        self.assertTrue(c.reply().startswith("421"))
        self.assertTrue(c.closed_by_peer())

    def test_logged_in_session_that_sends_whole_commands_stays(self):
        c = self.raw()
        c.reply()
        c.cmd("USER bob")
        self.assertTrue(c.cmd("PASS s3cret-pw").startswith("230"))
        # Past the login limit, with commands (typed slowly) in between.
        for _ in range(4):
            time.sleep(1)
            c.send("NO")
            time.sleep(0.5)
            self.assertEqual(c.cmd("OP"), "200 NOOP ok.")


class RestMarkers(EngineTestCase):
    """A REST marker past the end of the file is refused when the transfer
    command comes, before the data connection is looked at; a marker within
    the file resumes there."""

    def test_rest_then_stor(self):
        cases = [
            # (name, existing content or None, marker, stored)
            ("missing.bin", None, 10, False),
            ("shorter.bin", b"12345", 100, False),
            ("huge.bin", b"12345", 1000000000000, False),
            ("equal.bin", b"12345", 5, True),
            ("smaller.bin", b"12345", 2, True),
        ]
        f = self.ftp()
        f.voidcmd("TYPE I")
        for name, existing, marker, stored in cases:
            with self.subTest(name=name):
                if existing is not None:
                    self.write(name, existing)
                f.sendcmd("REST %d" % marker)
                if stored:
                    f.storbinary("STOR " + name, io.BytesIO(b"NEW"), rest=None)
                    self.assertEqual(self.read(name), existing[:marker] + b"NEW")
                    continue
                # No PASV before it: the refusal must come first (not 425).
                self.assertReply(554, f.sendcmd, "STOR " + name)
                if existing is None:
                    self.assertFalse(os.path.exists(self.server.path(name)))
                else:
                    self.assertEqual(self.read(name), existing)
                # The marker is gone: a plain STOR stores the file as sent.
                f.storbinary("STOR " + name, io.BytesIO(b"as sent"))
                self.assertEqual(self.read(name), b"as sent")

    def test_rest_past_the_end_then_retr(self):
        self.write("five.bin", b"12345")
        f = self.ftp()
        f.voidcmd("TYPE I")
        for marker, code in ((6, "554"), (5, "150"), (0, "150")):
            with self.subTest(marker=marker):
                f.sendcmd("REST %d" % marker)
                if code == "554":
                    self.assertReply(554, f.sendcmd, "RETR five.bin")
                    got = []
                    f.retrbinary("RETR five.bin", got.append)  # the marker is gone
                    self.assertEqual(b"".join(got), b"12345")
                    continue
                got = []
                f.retrbinary("RETR five.bin", got.append, rest=None)
                self.assertEqual(b"".join(got), b"12345"[marker:])


class ExtendedPassiveAndActive(EngineTestCase):
    def test_protocol_and_port_checks(self):
        c = self.raw()
        c.reply()
        c.cmd("USER bob")
        c.cmd("PASS s3cret-pw")
        cases = [
            ("EPSV 2", "522"),                      # IPv6 on an IPv4 connection
            ("EPSV 3", "522"),
            ("EPSV 1", "229"),
            ("EPSV", "229"),
            ("EPRT |1|127.0.0.1|65536|", "501"),    # port out of range
            ("EPRT |1|127.0.0.1|0|", "501"),
            ("EPRT |1|127.0.0.1|99999999999999999999|", "501"),
            ("EPRT |1|not-an-address|2000|", "501"),
            ("EPRT |3|127.0.0.1|2000|", "522"),
            ("EPRT |2|127.0.0.1|2000|", "522"),     # protocol and address disagree
            ("EPRT |1|127.0.0.1|50000|", "200"),
        ]
        for command, code in cases:
            with self.subTest(command=command):
                self.assertTrue(c.cmd(command).startswith(code))


class FloodWithoutReading:
    """Clients that send commands and never read the replies: the server stops
    reading from them once a bounded amount of replies waits, closes them
    after the idle timeout, and gives back what they cost once they are gone.
    Mixed into an EngineTestCase whose server gets ARGS; connect() opens a
    control connection (plain, or protected for FTPS) ready for commands."""

    ARGS = ("--idle-timeout", "4", "--data-thread-idle-ms", "100")
    CLIENTS = 4

    def connect(self):
        raise NotImplementedError

    def flood(self, c, command, limit):
        """Sends `command` until the server stops reading; the bytes sent."""
        c.sock.settimeout(3)
        chunk = command * 10000
        sent = 0
        try:
            while sent < limit:
                sent += c.sock.send(chunk)
        except (socket.timeout, OSError):
            pass  # the server stopped reading: that is the point
        return sent

    def wait_disconnected(self, names):
        for name in names:
            self.assertIsNotNone(self.server.wait_for(lambda l: "Disconnected " + name in l),
                                 "\n".join(self.server.lines[-20:]))

    def test_replies_are_bounded_for_a_client_that_never_reads(self):
        c = self.connect()
        before = rss_kib(self.server.proc.pid)
        c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sent = self.flood(c, b"HELP\r\n", 16 << 20)
        grown = rss_kib(self.server.proc.pid) - before
        self.assertLess(sent, 16 << 20, "the server read 16 MiB of commands it could not answer")
        if not INSTRUMENTED:
            self.assertLess(grown, 20 << 10, "resident memory grew by %d KiB" % grown)
        # Still not reading: the session ends after the idle timeout and
        # nothing else is affected. It ends stuck on its replies, or, when the
        # last of them got into the socket's buffers after the client had
        # given up sending, as an idle session: either way it is closed.
        client = "%s:%d" % c.sock.getsockname()[:2]
        ended = self.server.wait_for(lambda l: client + " does not read its replies" in l
                                     or "Idle timeout of " + client in l, timeout=30)
        self.assertIsNotNone(ended, "\n".join(self.server.lines[-20:]))
        c.sock.settimeout(30)
        try:
            while c.sock.recv(1 << 16):
                pass
        except (ConnectionResetError, ConnectionAbortedError, ssl.SSLError):
            pass
        f = self.clean_client()
        self.assertEqual(f.voidcmd("NOOP"), "200 NOOP ok.")

    def test_clients_that_never_read_cost_little_and_give_it_back(self):
        # Short replies to a client whose receive buffer takes megabytes:
        # the most replies a client can make us produce before it blocks.
        first = self.connect()
        first_name = "%s:%d" % first.sock.getsockname()[:2]
        first.close()
        self.wait_disconnected([first_name])
        # What a first session sets up once (TLS, the allocator's arenas) is
        # in the baseline.
        base = rss_kib(self.server.proc.pid)
        clients = [self.connect() for _ in range(self.CLIENTS)]
        for c in clients:
            c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        sent = [0] * len(clients)

        def run(i):
            sent[i] = self.flood(clients[i], b"NOOP\r\n", 64 << 20)

        threads = [threading.Thread(target=run, args=(i,)) for i in range(len(clients))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        loaded = rss_kib(self.server.proc.pid) - base
        names = ["%s:%d" % c.sock.getsockname()[:2] for c in clients]
        for c in clients:
            reset(c.sock)
        self.wait_disconnected(names)
        # The data threads of the handshakes end too (they keep memory of their own).
        for _ in range(300):
            if self.server.data_threads() == 0:
                break
            time.sleep(0.1)
        after = rss_kib(self.server.proc.pid) - base
        self.assertTrue(all(n < 64 << 20 for n in sent), sent)
        if not INSTRUMENTED:
            self.assertLess(loaded, 6 << 10, "%d clients that never read cost %d KiB" % (len(clients), loaded))
            self.assertLess(after, 2 << 10, "%d KiB stayed after they left" % after)
        # Nobody else was kept waiting.
        self.assertEqual(self.clean_client().voidcmd("NOOP"), "200 NOOP ok.")


class PlainFloodWithoutReading(FloodWithoutReading, EngineTestCase):
    server_args = FloodWithoutReading.ARGS

    def connect(self):
        c = self.raw()
        self.assertTrue(c.reply().startswith("220"))
        return c

    def clean_client(self):
        return self.ftp()


class TlsFloodWithoutReading(WithCertificate, FloodWithoutReading, EngineTestCase):
    TLS_ARGS = FloodWithoutReading.ARGS

    def connect(self):
        c = self.raw()
        self.assertTrue(c.reply().startswith("220"))
        self.assertTrue(c.cmd("AUTH TLS").startswith("234"))
        c.sock = tls_client_context().wrap_socket(c.sock, server_hostname=HOST)
        return c


if __name__ == "__main__":
    unittest.main()
