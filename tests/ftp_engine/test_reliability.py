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

from engine_support import EngineTestCase, TestServer, RawClient, HOST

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
class TlsCutUploads(CutUploadStress, EngineTestCase):
    ROUNDS = 30
    tls_context = tls_client_context()

    @classmethod
    def setUpClass(cls):
        cls.cert_dir = tempfile.mkdtemp(prefix="ftp_engine_cert_")
        subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-keyout", os.path.join(cls.cert_dir, "server.key"),
                        "-out", os.path.join(cls.cert_dir, "server.crt")], check=True, capture_output=True)
        cls.server_args = ("--max-per-ip", "10", "--max-conns", "50", "--tls",
                           "--cert", os.path.join(cls.cert_dir, "server.crt"),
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


if __name__ == "__main__":
    unittest.main()
