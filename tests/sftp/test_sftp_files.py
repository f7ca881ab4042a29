"""The file service, checked on disk: uploads byte for byte, downloads from
offsets, folders, renames, attributes, and confinement to the receive
folder."""

import io
import os
import socket
import stat
import struct
import sys
import threading
import unicodedata
import unittest

import paramiko

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from held_file import HOLD_FILE, Holder  # noqa: E402
from receipt_cases import TEMPORARY_PREFIX  # noqa: E402
from sftp_harness import (UNDER_WINE, Server, SharedServerCase, TempHome, connect, posix_only, sha256_file,
                          write_random_file)


class FileServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = TempHome()
        cls.server = Server(cls.home)
        cls.recv = cls.server.folder
        cls.transport, cls.sftp = connect(cls.server.port)

    @classmethod
    def tearDownClass(cls):
        cls.transport.close()
        cls.server.close()
        cls.home.cleanup()

    def local(self, *parts):
        return os.path.join(self.recv, *parts)

    def put_bytes(self, remote, data):
        with self.sftp.open(remote, "wb") as f:
            f.write(data)

    def test_uploads_are_byte_exact(self):
        cases = [
            ("one.bin", b"x"),
            ("small.pdf", os.urandom(1000)),
            ("block.bin", os.urandom(32768)),
            ("odd.bin", os.urandom(32768 * 3 + 17)),
            ("big.bin", os.urandom(5 * 1024 * 1024 + 3)),
        ]
        for name, data in cases:
            with self.subTest(name=name):
                self.sftp.putfo(io.BytesIO(data), name)
                with open(self.local(name), "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_writes_at_offsets_land_in_place(self):
        with self.sftp.open("offsets.bin", "wb") as f:
            f.seek(10)
            f.write(b"world")
            f.seek(0)
            f.write(b"hello")
        with open(self.local("offsets.bin"), "rb") as f:
            self.assertEqual(f.read(), b"hello" + b"\0" * 5 + b"world")

    def test_download_reads_from_requested_offsets_and_ends_with_eof(self):
        data = os.urandom(300000)
        with open(self.local("download.bin"), "wb") as f:
            f.write(data)
        with self.sftp.open("download.bin", "rb") as f:
            for offset, length in [(0, 10), (12345, 1000), (299990, 10), (100000, 65536), (1, 1)]:
                with self.subTest(offset=offset, length=length):
                    f.seek(offset)
                    self.assertEqual(f.read(length), data[offset:offset + length])
            f.seek(len(data))
            self.assertEqual(f.read(10), b"")
            f.seek(len(data) + 100)
            self.assertEqual(f.read(10), b"")
        buffer = io.BytesIO()
        self.sftp.getfo("download.bin", buffer)
        self.assertEqual(buffer.getvalue(), data)

    def test_korean_names_arrive_with_their_name_on_disk(self):
        # Composed Hangul (as Korean systems send it), decomposed jamo, and
        # folders of such names: each is stored under exactly the name the
        # client sent, and listed back under it.
        cases = [
            ("스캔_보고서.pdf", ()),
            ("견적서 2026년 5월.pdf", ()),
            (unicodedata.normalize("NFD", "한글.pdf"), ()),
            ("문서.pdf", ("받은 편지함", "스캔")),
        ]
        for name, folders in cases:
            with self.subTest(name=name, folders=folders):
                remote = "/".join(folders + (name,))
                data = name.encode("utf-8") * 100
                self.sftp.putfo(io.BytesIO(data), remote)
                self.assertIn(name, os.listdir(self.local(*folders)))
                with open(self.local(*folders, name), "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertIn(name, self.sftp.listdir("/".join(folders) or "."))
                self.assertEqual(self.sftp.stat(remote).st_size, len(data))

    def test_open_creates_missing_folders(self):
        self.put_bytes("scans/may/a.pdf", b"%PDF-1.4")
        self.assertTrue(os.path.isdir(self.local("scans")))
        self.assertTrue(os.path.isdir(self.local("scans", "may")))
        with open(self.local("scans", "may", "a.pdf"), "rb") as f:
            self.assertEqual(f.read(), b"%PDF-1.4")

    def test_empty_upload_leaves_an_empty_file(self):
        self.sftp.open("empty.pdf", "wb").close()
        self.assertTrue(os.path.isfile(self.local("empty.pdf")))
        self.assertEqual(os.path.getsize(self.local("empty.pdf")), 0)

    def test_upload_over_a_longer_file_replaces_it(self):
        self.put_bytes("replace.txt", b"a much longer first version of the file")
        self.put_bytes("replace.txt", b"short")
        with open(self.local("replace.txt"), "rb") as f:
            self.assertEqual(f.read(), b"short")

    def test_rename(self):
        self.put_bytes("r-src.txt", b"source")
        self.put_bytes("r-dst.txt", b"target")
        with self.assertRaises(IOError):
            self.sftp.rename("r-src.txt", "r-dst.txt")
        with open(self.local("r-dst.txt"), "rb") as f:
            self.assertEqual(f.read(), b"target")
        self.assertTrue(os.path.exists(self.local("r-src.txt")))
        self.sftp.rename("r-src.txt", "r-new.txt")
        self.assertFalse(os.path.exists(self.local("r-src.txt")))
        with open(self.local("r-new.txt"), "rb") as f:
            self.assertEqual(f.read(), b"source")

    def test_mkdir_and_rmdir(self):
        self.sftp.mkdir("made")
        self.sftp.mkdir("made")  # an existing folder is fine
        self.sftp.mkdir("deep/er/still")
        self.assertTrue(os.path.isdir(self.local("deep", "er", "still")))
        self.put_bytes("made/file.txt", b"content")
        with self.assertRaises(IOError):
            self.sftp.rmdir("made")
        self.assertTrue(os.path.isdir(self.local("made")))
        with self.assertRaises(IOError):
            self.sftp.rmdir("made/file.txt")  # not a folder
        self.assertTrue(os.path.isfile(self.local("made", "file.txt")))
        self.sftp.remove("made/file.txt")
        self.sftp.rmdir("made")
        self.assertFalse(os.path.exists(self.local("made")))
        with self.assertRaises(IOError):
            self.sftp.rmdir("/")  # the receive folder itself stays
        self.assertTrue(os.path.isdir(self.recv))

    def test_remove(self):
        self.put_bytes("gone.txt", b"x")
        self.sftp.remove("gone.txt")
        self.assertFalse(os.path.exists(self.local("gone.txt")))
        with self.assertRaises(IOError):
            self.sftp.remove("gone.txt")
        self.sftp.mkdir("keepdir")
        with self.assertRaises(IOError):
            self.sftp.remove("keepdir")
        self.assertTrue(os.path.isdir(self.local("keepdir")))

    def test_setstat(self):
        self.put_bytes("attrs.txt", b"attributes")
        before = os.stat(self.local("attrs.txt"))
        self.sftp.utime("attrs.txt", (1000000000, 1000000000))  # times only: OK, nothing changes
        after = os.stat(self.local("attrs.txt"))
        self.assertEqual(after.st_mtime, before.st_mtime)
        if UNDER_WINE:
            # Windows keeps one permission of its own, read-only: a mode
            # without any write bit sets it, one with the owner's clears it.
            self.sftp.chmod("attrs.txt", 0o444)
            self.assertEqual(stat.S_IMODE(self.sftp.stat("attrs.txt").st_mode), 0o444)
            self.assertEqual(stat.S_IMODE(os.stat(self.local("attrs.txt")).st_mode) & 0o222, 0)
            self.sftp.chmod("attrs.txt", 0o640)
            self.assertEqual(stat.S_IMODE(self.sftp.stat("attrs.txt").st_mode), 0o644)
        else:
            self.sftp.chmod("attrs.txt", 0o640)
            self.assertEqual(stat.S_IMODE(os.stat(self.local("attrs.txt")).st_mode), 0o640)
        self.put_bytes("attrs.txt", b"writable again")
        with self.assertRaises(IOError):
            self.sftp.utime("no-such-file.txt", (1, 1))

    def test_stat_and_listing(self):
        self.put_bytes("listed/one.txt", b"1")
        self.put_bytes("listed/two.txt", b"22")
        attrs = {a.filename: a for a in self.sftp.listdir_attr("listed")}
        self.assertEqual(sorted(attrs), ["one.txt", "two.txt"])
        self.assertEqual(attrs["two.txt"].st_size, 2)
        self.assertTrue(stat.S_ISREG(attrs["one.txt"].st_mode))
        self.assertEqual(self.sftp.stat("listed/two.txt").st_size, 2)
        self.assertTrue(stat.S_ISDIR(self.sftp.stat("listed").st_mode))
        self.assertEqual(self.sftp.lstat("listed/one.txt").st_size, 1)
        with self.sftp.open("listed/two.txt", "rb") as f:
            self.assertEqual(f.stat().st_size, 2)
        with self.assertRaises(IOError):
            self.sftp.stat("listed/none.txt")
        with self.assertRaises(IOError):
            self.sftp.listdir("listed/none")

    def test_realpath(self):
        cases = [(".", "/"), ("", "/"), ("..", "/"), ("/../..", "/"), ("a/b/../c", "/a/c"), ("/x//y/", "/x/y")]
        for given, expected in cases:
            with self.subTest(path=given):
                self.assertEqual(self.sftp.normalize(given), expected)

    def test_paths_never_leave_the_receive_folder(self):
        cases = [
            ("/../escape1.txt", ("escape1.txt",)),
            ("../../escape2.txt", ("escape2.txt",)),
            ("a/../../../escape3.txt", ("escape3.txt",)),
            ("//..//..//escape4.txt", ("escape4.txt",)),
            ("../../etc/escape5", ("etc", "escape5")),
        ]
        for remote, local_parts in cases:
            with self.subTest(path=remote):
                self.put_bytes(remote, b"confined")
                self.assertTrue(os.path.isfile(self.local(*local_parts)))
        parent = os.path.dirname(self.recv)
        for name in ("escape1.txt", "escape2.txt", "escape3.txt", "escape4.txt"):
            self.assertFalse(os.path.exists(os.path.join(parent, name)))
        self.assertFalse(os.path.exists("/etc/escape5"))
        # Reading through an escape attempt sees the receive folder only.
        with self.assertRaises(IOError):
            self.sftp.stat("/../../../../etc/passwd")
        self.assertEqual(sorted(self.sftp.listdir("../..")), sorted(self.sftp.listdir("/")))

    @posix_only("wine shows this machine's symbolic links to the server as plain folders")
    def test_links_placed_in_the_folder_do_not_lead_out(self):
        outside = os.path.join(self.home.root, "outside")
        os.makedirs(outside, exist_ok=True)
        os.makedirs(self.local("inner"), exist_ok=True)
        os.symlink(outside, self.local("out"))
        os.symlink(self.local("inner"), self.local("in"))
        self.addCleanup(os.remove, self.local("out"))
        self.addCleanup(os.remove, self.local("in"))
        for remote in ("out/x.pdf", "/out/sub/y.pdf"):
            with self.subTest(path=remote):
                with self.assertRaises(IOError):
                    self.put_bytes(remote, b"outside")
        with self.assertRaises(IOError):
            self.sftp.listdir("out")
        with self.assertRaises(IOError):
            self.sftp.mkdir("out/d")
        self.assertEqual(os.listdir(outside), [])
        # A link that stays inside the folder still works.
        self.put_bytes("in/z.pdf", b"inside")
        with open(self.local("inner", "z.pdf"), "rb") as f:
            self.assertEqual(f.read(), b"inside")

    def test_drive_letter_paths_lie_outside_and_are_refused(self):
        for remote in ("C:/scan/a.pdf", "/C:/scan/a.pdf", "c:/x.pdf"):
            with self.subTest(path=remote):
                with self.assertRaises(IOError):
                    self.put_bytes(remote, b"outside")
                with self.assertRaises(IOError):
                    self.sftp.mkdir(remote + ".d")
        self.assertFalse(os.path.exists(os.path.join(self.home.root, "C:")))
        self.assertFalse(os.path.exists(os.path.join(self.home.root, "c:")))
        self.assertFalse(os.path.exists(self.local("C:")))

    def test_unsupported_requests_answer_an_error(self):
        self.put_bytes("link-target.txt", b"t")
        with self.assertRaises(IOError):
            self.sftp.symlink("link-target.txt", "link.txt")
        with self.assertRaises(IOError):
            self.sftp.readlink("link-target.txt")
        self.assertFalse(os.path.lexists(self.local("link.txt")))


class LargeUploadTest(unittest.TestCase):
    """A 100 MiB upload and download through paramiko, checked by SHA-256."""

    def test_large_file_round_trip(self):
        home = TempHome()
        server = Server(home)
        try:
            source = os.path.join(home.root, "large.bin")
            digest = write_random_file(source, 100 * 1024 * 1024)
            transport, sftp = connect(server.port)
            try:
                sftp.put(source, "large.bin")
                self.assertEqual(sha256_file(os.path.join(server.folder, "large.bin")), digest)
                back = os.path.join(home.root, "back.bin")
                sftp.get("large.bin", back)
                self.assertEqual(sha256_file(back), digest)
            finally:
                transport.close()
        finally:
            server.close()
            home.cleanup()


class ParallelClientsTest(unittest.TestCase):
    """Several clients at once, each on its own connection thread."""

    def test_parallel_uploads_and_downloads(self):
        home = TempHome()
        server = Server(home)
        errors = []
        payloads = {"client%d.bin" % i: os.urandom(4 * 1024 * 1024 + i) for i in range(6)}

        def work(name, data):
            try:
                transport, sftp = connect(server.port)
                try:
                    sftp.putfo(io.BytesIO(data), "parallel/" + name)
                    buffer = io.BytesIO()
                    sftp.getfo("parallel/" + name, buffer)
                    if buffer.getvalue() != data:
                        errors.append(name + ": download differs")
                finally:
                    transport.close()
            except Exception as e:  # reported below
                errors.append("%s: %r" % (name, e))

        try:
            threads = [threading.Thread(target=work, args=item) for item in payloads.items()]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(errors, [])
            for name, data in payloads.items():
                with open(os.path.join(server.folder, "parallel", name), "rb") as f:
                    self.assertEqual(f.read(), data)
        finally:
            server.close()
            home.cleanup()


class ShortcutOncePerSessionTest(unittest.TestCase):
    def test_first_write_of_each_session_asks_for_the_shortcut(self):
        home = TempHome()
        server = Server(home)
        try:
            self.assertEqual(server.count("SHORTCUT sftp"), 1)  # at start
            transport, sftp = connect(server.port)
            sftp.open("opened-only.txt", "wb").close()
            self.assertEqual(server.count("SHORTCUT global"), 0)  # no write yet
            for name in ("a.txt", "b.txt", "c.txt"):
                with sftp.open(name, "wb") as f:
                    f.write(b"data")
            server.wait_for_log("SHORTCUT global")
            server.command("status", "STATUS")  # every earlier output line has been read now
            self.assertEqual(server.count("SHORTCUT global"), 1)
            transport.close()
            transport, sftp = connect(server.port)
            with sftp.open("d.txt", "wb") as f:
                f.write(b"data")
            server.wait_for_log("SHORTCUT global", count=2)
            transport.close()
            server.command("status", "STATUS")
            self.assertEqual(server.count("SHORTCUT global"), 2)
            self.assertIn("SHORTCUT global " + server.shown(), server.output())
        finally:
            server.close()
            home.cleanup()


class IncompleteUploadTest(SharedServerCase):
    """A session that ends while an upload is still open logs that upload as
    incomplete, once, naming the file and the temporary file that keeps its
    bytes; the name itself never appears. A finished upload logs nothing."""

    @staticmethod
    def cut(transport, sftp):
        transport.sock.shutdown(socket.SHUT_RDWR)
        transport.sock.close()

    @staticmethod
    def reset(transport, sftp):
        # Closing with a zero linger time sends a TCP reset.
        transport.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        transport.sock.close()

    @staticmethod
    def close_channel(transport, sftp):
        sftp.close()  # the SFTP channel ends; the connection stays

    def test_sessions_ending_with_an_open_upload_log_it_once(self):
        data = os.urandom(40000)
        cases = [
            # remote name, bytes written, how the session ends (None: the file is closed), logged as incomplete
            ("cut.bin", data, self.cut, True),
            ("reset.bin", data, self.reset, True),
            ("channel.bin", data, self.close_channel, True),
            ("줄\n바꿈.pdf", data[:10], self.cut, True),
            ("스캔 문서.pdf", data[:10], self.reset, True),
            ("opened-only.bin", b"", self.cut, False),
            ("finished.bin", data, None, False),
        ]
        for name, written, end, incomplete in cases:
            with self.subTest(name=name):
                if UNDER_WINE and "\n" in name:
                    self.skipTest("POSIX only: Windows file names cannot hold a line break")
                # A line break in a client's file name shows as "\n".
                shown = self.server.shown(name.replace("\n", "\\n"))
                transport, sftp = connect(self.server.port)
                client = "127.0.0.1:%d" % transport.sock.getsockname()[1]
                f = sftp.open(name, "wb")
                if written:
                    f.write(written)
                    f.flush()  # the server has stored the bytes when this returns
                if end is None:
                    f.close()
                else:
                    end(transport, sftp)
                if incomplete:
                    # Logged when the session ends, before the connection is gone.
                    self.server.wait_for_log("Incomplete upload %s (%d bytes) from %s, kept as %s.part"
                                             % (shown, len(written), client, shown))
                transport.close()
                self.server.wait_for_log("클라이언트 연결 종료: " + client)
                kept = name if end is None else name + ".part"
                with open(os.path.join(self.server.folder, kept), "rb") as local:
                    self.assertEqual(local.read(), written)
                self.assertEqual(os.path.exists(os.path.join(self.server.folder, name)), end is None)
                lines = [line for line in self.server.output().splitlines()
                         if "Incomplete upload " + shown + " " in line]
                self.assertEqual(len(lines), 1 if incomplete else 0, lines)
                if lines:
                    self.assertIn(" - WARNING - sftp_server - ", lines[0])


class TemporaryNameTest(SharedServerCase):
    """A new upload is written to a temporary file that no client sees and
    takes its name at CLOSE; one that does not keeps what arrived in
    "<name>.part"."""

    OLD = b"the earlier version of the file"

    def local(self, *parts):
        return os.path.join(self.server.folder, *parts)

    def session(self):
        transport, sftp = connect(self.server.port)
        self.addCleanup(transport.close)
        return transport, sftp

    def write_local(self, name, data):
        os.makedirs(os.path.dirname(self.local(name)), exist_ok=True)
        with open(self.local(name), "wb") as f:
            f.write(data)

    def test_upload_shows_nothing_new_until_closed(self):
        _, sftp = self.session()
        for old in (None, self.OLD):
            with self.subTest(old=old is not None):
                name = "new.pdf" if old is None else "again.pdf"
                if old is not None:
                    self.write_local(name, old)
                data = os.urandom(300000)
                f = sftp.open(name, "wb")
                f.write(data[:100000])
                f.flush()
                listed = sftp.listdir(".")
                on_disk = os.listdir(self.server.folder)
                self.assertEqual(sorted(listed), sorted(n for n in on_disk if not n.startswith(TEMPORARY_PREFIX)))
                self.assertEqual(len(on_disk) - len(listed), 1)
                self.assertEqual(name in listed, old is not None)
                if old is None:
                    self.assertRaises(IOError, sftp.stat, name)
                else:
                    self.assertEqual(sftp.stat(name).st_size, len(old))
                self.assertEqual(f.stat().st_size, 100000)
                f.write(data[100000:])
                f.close()
                with open(self.local(name), "rb") as local:
                    self.assertEqual(local.read(), data)
                self.assertEqual([n for n in os.listdir(self.server.folder) if n.startswith(TEMPORARY_PREFIX)], [])
                # Announced under its name once it has it.
                self.server.wait_for_log("@@ RECEIVED %s %d" % (self.server.shown(name), len(data)))

    def test_cut_upload_leaves_the_earlier_file_and_the_next_upload_leaves_the_part(self):
        self.write_local("cut.pdf", self.OLD)
        transport, sftp = self.session()
        f = sftp.open("cut.pdf", "wb")
        f.write(b"c" * 50000)
        f.flush()
        IncompleteUploadTest.cut(transport, sftp)
        self.server.wait_for_log("Incomplete upload %s (50000 bytes)" % self.server.shown("cut.pdf"))
        with open(self.local("cut.pdf"), "rb") as local:
            self.assertEqual(local.read(), self.OLD)
        with open(self.local("cut.pdf.part"), "rb") as local:
            self.assertEqual(local.read(), b"c" * 50000)
        _, sftp = self.session()
        sftp.putfo(io.BytesIO(b"complete"), "cut.pdf")
        with open(self.local("cut.pdf"), "rb") as local:
            self.assertEqual(local.read(), b"complete")
        # The leftover stays: it might as well be a client's own "cut.pdf.part".
        with open(self.local("cut.pdf.part"), "rb") as local:
            self.assertEqual(local.read(), b"c" * 50000)
        # Only the complete upload is announced.
        self.server.wait_for_log("@@ RECEIVED %s 8" % self.server.shown("cut.pdf"))
        self.assertEqual(self.server.count("@@ RECEIVED %s " % self.server.shown("cut.pdf")), 1)

    def test_two_sessions_storing_one_name_never_mix_their_bytes(self):
        uploads = [os.urandom(2 << 20), os.urandom(2 << 20)]
        files = [self.session()[1].open("same.bin", "wb") for _ in uploads]
        for offset in range(0, 2 << 20, 256 << 10):
            for f, data in zip(files, uploads):
                f.write(data[offset:offset + (256 << 10)])
                f.flush()
        for f in files:
            f.close()
        with open(self.local("same.bin"), "rb") as local:
            self.assertIn(local.read(), uploads)
        self.assertEqual([n for n in os.listdir(self.server.folder) if n.startswith("same.bin")], ["same.bin"])

    def test_exclusive_create_fails_while_another_upload_of_the_name_runs(self):
        first = self.session()[1].open("only.pdf", "wxb")
        first.write(b"first")
        first.flush()
        _, other = self.session()
        self.assertRaises(IOError, other.open, "only.pdf", "wxb")
        # A plain upload of the name is still taken; the exclusive create
        # then never replaces it: its CLOSE fails and its bytes stay beside.
        with other.open("only.pdf", "wb") as f:
            f.write(b"plain")
        self.assertRaises(IOError, first.sftp._request, paramiko.sftp.CMD_CLOSE, first.handle)
        first._closed = True
        with open(self.local("only.pdf"), "rb") as local:
            self.assertEqual(local.read(), b"plain")
        with open(self.local("only.pdf.part"), "rb") as local:
            self.assertEqual(local.read(), b"first")
        self.assertRaises(IOError, other.open, "only.pdf", "wxb")
        self.assertEqual(sorted(n for n in os.listdir(self.server.folder) if n.startswith("only.pdf")),
                         ["only.pdf", "only.pdf.part"])

    def test_failed_rename_answers_failure_and_keeps_the_part(self):
        _, sftp = self.session()
        f = sftp.open("busy.pdf", "wb")
        f.write(b"b" * 5000)
        f.flush()
        # The name turns into a folder that is not empty while the upload runs.
        self.write_local(os.path.join("busy.pdf", "inside.txt"), b"x")
        # paramiko's close() hides the status: CLOSE is sent by hand.
        self.assertRaises(IOError, sftp._request, paramiko.sftp.CMD_CLOSE, f.handle)
        f._closed = True
        with open(self.local("busy.pdf.part"), "rb") as local:
            self.assertEqual(local.read(), b"b" * 5000)
        self.assertTrue(os.path.isfile(self.local("busy.pdf", "inside.txt")))
        self.server.wait_for_log(" -> %s: " % self.server.shown("busy.pdf"))
        self.server.wait_for_log("What arrived of %s stays in %s.part"
                                 % (self.server.shown("busy.pdf"), self.server.shown("busy.pdf")))

    @unittest.skipUnless(HOLD_FILE, "only Windows keeps a file that another program holds open from being replaced")
    def test_close_waits_for_a_name_held_a_moment(self):
        # A virus scanner or the search indexer may hold the earlier file
        # open for a moment as the upload ends.
        self.write_local("held.pdf", self.OLD)
        _, sftp = self.session()
        data = os.urandom(100000)
        f = sftp.open("held.pdf", "wb")
        f.write(data)
        f.flush()
        holder = Holder(self, self.local("held.pdf"))
        closed = []
        closing = threading.Thread(target=lambda: closed.append(sftp._request(paramiko.sftp.CMD_CLOSE, f.handle)))
        closing.start()
        self.server.wait_for_log("Cannot replace %s yet" % self.server.shown("held.pdf"))
        holder.release()
        closing.join(60)
        f._closed = True
        self.assertEqual(len(closed), 1)  # answered OK: a failure status raises
        with open(self.local("held.pdf"), "rb") as local:
            self.assertEqual(local.read(), data)
        self.assertFalse(os.path.exists(self.local("held.pdf.part")))
        self.server.wait_for_log("@@ RECEIVED %s %d" % (self.server.shown("held.pdf"), len(data)))

    def test_open_without_create_or_truncate_writes_in_place(self):
        self.write_local("resume.bin", b"0123456789")
        _, sftp = self.session()
        with sftp.open("resume.bin", "r+") as f:
            f.seek(4)
            f.write(b"abc")
            f.flush()
            self.assertFalse(os.path.exists(self.local("resume.bin.part")))
        with open(self.local("resume.bin"), "rb") as local:
            self.assertEqual(local.read(), b"0123abc789")


if __name__ == "__main__":
    unittest.main()
