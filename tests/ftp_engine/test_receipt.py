"""New uploads arrive under a temporary name that no client can reach and
take their name only when complete: what a listing shows during an upload,
cut uploads (kept as "<name>.part"), parallel uploads of one name, a rename
that fails, and the cases every server shares (receipt_cases), over FTP and
FTPS."""

import ftplib
import io
import os
import posixpath
import socket
import ssl
import struct
import sys
import threading
import time
import unittest

import test_tls
from engine_support import UNDER_WINE, EngineTestCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from held_file import HOLD_FILE, Holder  # noqa: E402
from receipt_cases import TEMPORARY_PREFIX, ReceiptCases  # noqa: E402

OLD = b"the earlier version of the file"


def setUpModule():
    test_tls.setUpModule()


def tearDownModule():
    test_tls.tearDownModule()


def data_of(seed, size):
    return (bytes([seed]) * 4093 + bytes(range(256)))[:4096] * (size // 4096) + bytes([seed]) * (size % 4096)


def told_name(command_name, reply):
    """The name a STOU reply ("... FILE: name") gives, in the folder of the
    command's name."""
    return posixpath.join(posixpath.dirname(command_name), reply.split("FILE: ", 1)[1].strip())


class FtpUpload:
    """One upload in progress on a client of its own (see receipt_cases)."""

    def __init__(self, case, name, unique):
        self.case = case
        self.f = case.client()
        self.f.voidcmd("TYPE I")
        if unique:
            # ftplib keeps the 150's text to itself: it is caught on its way.
            replies = []
            send = self.f.sendcmd
            self.f.sendcmd = lambda cmd: replies.append(send(cmd)) or replies[-1]
            self.conn = self.f.transfercmd("STOU " + name)
            del self.f.sendcmd
            self.name = told_name(name, replies[-1])
        else:
            self.conn = self.f.transfercmd("STOR " + name)
            self.name = name
        self.sent = 0

    def send(self, data):
        self.conn.sendall(data)
        self.sent += len(data)
        # STAT is answered during a transfer.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            self.f.putcmd("STAT")
            if ": %d bytes transferred" % self.sent in self.f.getmultiline():
                return
        self.case.fail("the server never reported %d bytes of %s" % (self.sent, self.name))

    def finish(self):
        try:
            reply = self.case.finish(self.f, self.conn)
        except ftplib.Error:
            return False, self.name
        return reply.startswith("226"), told_name(self.name, reply) if "FILE: " in reply else self.name

    def cut(self):
        hooks = len(self.case.server.hooks("on_incomplete_file_received"))
        self.case.cut(self.conn)
        self.case.assertTrue(self.f.getmultiline().startswith("426"))
        # The hook runs once the bytes are set aside.
        self.case.server.wait_hooks("on_incomplete_file_received", hooks + 1)


class PlainReceipt(ReceiptCases, EngineTestCase):
    UNIQUE_CONFIRMS = True
    LONG_ASCII_NAMES = not UNDER_WINE

    def client(self):
        return self.ftp()

    # --- the client side of receipt_cases

    def receive_folder(self):
        return self.server.home

    def putter(self):
        if not hasattr(self, "_putter"):
            self._putter = self.client()
        return self._putter

    def put(self, name, data):
        f = self.putter()
        try:
            f.voidcmd("TYPE I")
            conn = f.transfercmd("STOR " + name)
        except ftplib.error_perm:
            return False
        try:
            conn.sendall(data)
            if hasattr(conn, "unwrap"):
                conn.unwrap()
        except (OSError, ssl.SSLError):
            pass  # the server stops reading once the file is refused
        conn.close()
        try:
            return f.getresp().startswith("226")
        except ftplib.Error:
            return False

    def begin(self, name, unique=False):
        return FtpUpload(self, name, unique)

    def act(self, op, name, other=None):
        f = self.putter()
        try:
            if op == "put":
                return self.put(name, b"x")
            {"read": lambda: f.retrbinary("RETR " + name, lambda block: None),
             "stat": lambda: f.size(name),
             "remove": lambda: f.delete(name),
             "rename": lambda: f.rename(name, other),
             "mkdir": lambda: f.mkd(name)}[op]()
            return True
        except ftplib.error_perm:
            return False

    def listing(self, folder=""):
        return self.putter().nlst(folder) if folder else self.putter().nlst()

    def wait_log(self, text):
        self.assertIsNotNone(self.server.wait_for(lambda line: text in line), self.server.output())

    def cut(self, conn):
        """Ends the data connection abnormally: a reset."""
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()

    def start_upload(self, f, name, first):
        f.voidcmd("TYPE I")
        conn = f.transfercmd("STOR " + name)
        conn.sendall(first)
        self.wait_receiving(f, name, len(first))
        return conn

    def finish(self, f, conn):
        if hasattr(conn, "unwrap"):
            conn.unwrap()
        conn.close()
        return f.getresp()

    def test_upload_whose_data_connection_never_opens_leaves_nothing(self):
        self.write("kept.pdf", OLD)
        f = self.client()
        f.voidcmd("TYPE I")
        f.sendcmd("PASV")
        self.assertTrue(f.sendcmd("STOR kept.pdf").startswith("150"))
        f.putcmd("ABOR")  # before any data connection came
        replies = {f.getline()[:3], f.getline()[:3]}
        self.assertTrue(replies <= {"425", "426", "226"}, replies)
        self.assertEqual(f.voidcmd("NOOP"), "200 NOOP ok.")
        # NOOP is answered during a transfer too: the end of the upload is
        # when its hook has run.
        self.server.wait_hook("on_incomplete_file_received", self.server.path("kept.pdf"))
        self.assertEqual(self.read("kept.pdf"), OLD)
        self.assertEqual(os.listdir(self.server.home), ["kept.pdf"])

    def test_upload_shows_nothing_new_until_complete(self):
        # Without and with an earlier file of that name.
        for old in (None, OLD):
            with self.subTest(old=old is not None):
                name = "new.pdf" if old is None else "again.pdf"
                if old is not None:
                    self.write(name, old)
                data = data_of(7, 600000)
                f = self.client()
                conn = self.start_upload(f, name, data[:300000])
                other = self.client()
                listed = other.nlst()
                long_lines = []
                other.retrlines("LIST", long_lines.append)
                mlsd = [entry for entry, facts in other.mlsd()]
                visible = sorted(n for n in os.listdir(self.server.home) if not n.startswith(TEMPORARY_PREFIX))
                self.assertEqual(name in visible, old is not None)
                for names in (listed, mlsd, [line.rsplit(" ", 1)[-1] for line in long_lines]):
                    self.assertEqual(sorted(names), visible)
                if old is None:
                    self.assertReply(550, other.size, name)
                else:
                    self.assertEqual(other.size(name), len(old))
                # The bytes go to the one temporary file, which no listing shows.
                temporary = [n for n in os.listdir(self.server.home) if n.startswith(TEMPORARY_PREFIX)]
                self.assertEqual(len(temporary), 1)
                self.assertEqual(os.path.getsize(self.server.path(temporary[0])), 300000)
                conn.sendall(data[300000:])
                self.assertTrue(self.finish(f, conn).startswith("226"))
                self.assertEqual(self.read(name), data)
                self.assertEqual([n for n in os.listdir(self.server.home) if n.startswith(TEMPORARY_PREFIX)], [])
                self.assertEqual(self.server.wait_hook("on_file_received", self.server.path(name)),
                                 "HOOK on_file_received " + self.server.path(name))

    def test_cut_upload_keeps_part_and_earlier_file_and_next_upload_leaves_the_part(self):
        self.write("cut.pdf", OLD)
        f = self.client()
        conn = self.start_upload(f, "cut.pdf", b"c" * 100000)
        self.cut(conn)
        self.assertTrue(f.getmultiline().startswith("426"))
        self.server.wait_hook("on_incomplete_file_received", self.server.path("cut.pdf"))
        self.assertEqual(self.read("cut.pdf"), OLD)
        self.assertEqual(self.read("cut.pdf.part"), b"c" * 100000)
        warning = self.server.wait_for(lambda l: "not completed" in l, timeout=10)
        self.assertIsNotNone(warning, self.server.output())
        self.assertIn(self.server.path("cut.pdf"), warning)
        self.assertIn(self.server.path("cut.pdf.part"), warning)
        # The next upload of that name takes it; the leftover stays, as it
        # might as well be a client's own "cut.pdf.part".
        f.storbinary("STOR cut.pdf", io.BytesIO(b"complete"))
        self.assertEqual(self.read("cut.pdf"), b"complete")
        self.assertEqual(sorted(os.listdir(self.server.home)), ["cut.pdf", "cut.pdf.part"])
        self.assertEqual(self.read("cut.pdf.part"), b"c" * 100000)
        self.assertEqual(self.server.wait_hooks("on_file_received", 1), [self.server.path("cut.pdf")])

    def test_two_clients_storing_one_name_never_mix_their_bytes(self):
        uploads = [data_of(1, 2 << 20), data_of(2, 2 << 20)]
        clients = [self.client() for _ in uploads]
        conns = []
        for f in clients:
            f.voidcmd("TYPE I")
            conns.append(f.transfercmd("STOR same.bin"))
        # Interleaved: both files are being written at the same time.
        for offset in range(0, 2 << 20, 256 << 10):
            for conn, data in zip(conns, uploads):
                conn.sendall(data[offset:offset + (256 << 10)])
        results = []
        threads = [threading.Thread(target=lambda f=f, c=c: results.append(self.finish(f, c)))
                   for f, c in zip(clients, conns)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(sorted(r[:3] for r in results), ["226", "226"])
        self.assertIn(self.read("same.bin"), uploads)
        self.assertEqual(os.listdir(self.server.home), ["same.bin"])
        self.assertEqual(self.server.wait_hooks("on_file_received", 2), [self.server.path("same.bin")] * 2)

    def test_failed_rename_answers_451_and_keeps_the_part(self):
        f = self.client()
        conn = self.start_upload(f, "busy.pdf", b"b" * 50000)
        # The name turns into a folder that is not empty while the upload runs.
        self.write(os.path.join("busy.pdf", "inside.txt"), b"x")
        self.assertReply(451, self.finish, f, conn)
        self.assertEqual(self.read("busy.pdf.part"), b"b" * 50000)
        self.assertEqual(self.read(os.path.join("busy.pdf", "inside.txt")), b"x")
        self.server.wait_hook("on_incomplete_file_received", self.server.path("busy.pdf"))
        self.assertEqual(self.server.hooks("on_file_received"), [])
        self.assertIsNotNone(self.server.wait_for(lambda l: "Cannot rename" in l, timeout=10))
        self.assertEqual(f.voidcmd("NOOP"), "200 NOOP ok.")

    def test_append_and_resume_work_on_the_name_in_place(self):
        self.write("r.bin", b"0123456789")
        f = self.client()
        for command, rest in (("APPE r.bin", None), ("STOR r.bin", 4)):
            with self.subTest(command=command):
                f.voidcmd("TYPE I")
                conn = f.transfercmd(command, rest)
                conn.sendall(b"abc")
                self.wait_receiving(f, "r.bin", 3)
                self.assertFalse(os.path.exists(self.server.path("r.bin.part")))
                self.assertTrue(self.finish(f, conn).startswith("226"))
        self.assertEqual(self.read("r.bin"), b"0123abc")


class TlsReceipt(PlainReceipt):
    def setUp(self):
        self.server_args = ("--tls", "--cert", os.path.join(test_tls.CERT_DIR, "server.crt"), "--key",
                            os.path.join(test_tls.CERT_DIR, "server.key"))
        super().setUp()

    def client(self):
        f = ftplib.FTP_TLS(context=test_tls.client_context(), timeout=30)
        f.connect("127.0.0.1", self.server.port)
        self.addCleanup(self._close, f)
        f.login(self.server.user, self.server.password)
        f.prot_p()
        return f

    def cut(self, conn):
        """Ends the TLS data connection without its close_notify."""
        socket.socket(fileno=conn.detach()).close()


class BesideAnotherSession:
    """The same cases while another client is logged in and idle: then every
    transfer runs on a data loop from its first byte, not on the server
    thread as a lone session's small files do."""

    def setUp(self):
        super().setUp()
        self.client().voidcmd("NOOP")


class PlainReceiptBesideAnotherSession(BesideAnotherSession, PlainReceipt):
    pass


class TlsReceiptBesideAnotherSession(BesideAnotherSession, TlsReceipt):
    pass


@unittest.skipUnless(HOLD_FILE, "only Windows keeps a file that another program holds open from being replaced")
class HeldName(EngineTestCase):
    """A virus scanner or the search indexer may hold the earlier file of an
    upload's name open for a moment as the upload ends."""

    def finish_while_held(self, name, new):
        self.write(name, OLD)
        f = self.ftp()
        f.voidcmd("TYPE I")
        conn = f.transfercmd("STOR " + name)
        holder = Holder(self, self.server.path(name))
        conn.sendall(new)
        conn.close()
        return f, holder

    def test_upload_waits_for_a_name_held_a_moment(self):
        new = data_of(7, 100000)
        f, holder = self.finish_while_held("scan.pdf", new)
        self.assertIsNotNone(self.server.wait_for(lambda l: "Cannot replace" in l and "scan.pdf" in l, timeout=60))
        holder.release()
        self.assertTrue(f.getresp().startswith("226"))
        self.assertEqual(self.read("scan.pdf"), new)
        self.assertFalse(os.path.exists(self.server.path("scan.pdf.part")))
        # The hook runs just after the reply.
        self.assertEqual(self.server.wait_hooks("on_file_received", 1), [self.server.path("scan.pdf")])

    def test_name_held_too_long_answers_451_and_keeps_both_files(self):
        new = data_of(8, 100000)
        f, holder = self.finish_while_held("scan.pdf", new)
        self.assertReply(451, f.getresp)
        holder.release()
        self.assertEqual(self.read("scan.pdf"), OLD)
        self.assertEqual(self.read("scan.pdf.part"), new)
        self.assertEqual(self.server.hooks("on_file_received"), [])
        # Once the other program lets go, the printer's next try replaces it;
        # what the failed one left beside it stays (it might be a client's).
        self.assertTrue(f.storbinary("STOR scan.pdf", io.BytesIO(new)).startswith("226"))
        self.assertEqual(self.read("scan.pdf"), new)
        self.assertEqual(sorted(os.listdir(self.server.home)), ["scan.pdf", "scan.pdf.part"])


if __name__ == "__main__":
    unittest.main()
