"""Data transfers: uploads and downloads in both modes, resume, append,
unique names, abort, status during a transfer, big files, Korean names,
and the data-connection safety checks."""

import ftplib
import hashlib
import io
import os
import shutil
import socket
import struct
import subprocess
import threading
import unittest

from engine_support import DataThreadBursts, DataThreadChurn, EngineTestCase, HOST, posix_only

CURL = shutil.which("curl")


def pattern(size):
    block = hashlib.sha256(b"seed").digest() * 4096  # 128 KiB
    out = bytearray()
    i = 0
    while len(out) < size:
        out += block[: size - len(out)]
        out += struct.pack(">Q", i)
        i += 1
    return bytes(out[:size])


class Uploads(EngineTestCase):
    def test_stor_replaces_existing_file(self):
        self.write("a.pdf", b"old content that is longer")
        f = self.ftp()
        f.storbinary("STOR a.pdf", io.BytesIO(b"new"))
        self.assertEqual(self.read("a.pdf"), b"new")
        self.assertEqual(self.server.wait_hook("on_file_received"), "HOOK on_file_received " + self.server.path("a.pdf"))
        self.assertEqual(self.server.hooks("ftp_STOR"), [self.server.path("a.pdf") + " w"])

    def test_stor_into_missing_folder_fails_without_the_hook(self):
        f = self.ftp()
        self.assertReply(550, f.storbinary, "STOR jobs/05/a.pdf", io.BytesIO(b"x"))
        self.assertEqual(os.listdir(self.server.home), [])

    def test_upload_is_byte_exact_whatever_the_type(self):
        data = b"line1\r\nline2\nline3\r\r\n\x00\xff binary\x1a" * 1000
        f = self.ftp()
        for type_cmd in ("TYPE A", "TYPE I", "TYPE L 8"):
            with self.subTest(type=type_cmd):
                f.voidcmd(type_cmd)
                conn = f.transfercmd("STOR exact.bin")
                conn.sendall(data)
                conn.close()
                f.voidresp()
                self.assertEqual(self.read("exact.bin"), data)
                f.voidcmd(type_cmd)
                conn = f.transfercmd("RETR exact.bin")
                got = b""
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    got += chunk
                conn.close()
                f.voidresp()
                self.assertEqual(got, data)

    def test_round_trip_sizes_around_the_hand_over_to_a_data_thread(self):
        self.assertRoundTrips(self.ftp(), pattern)

    def test_appe_appends(self):
        self.write("a.txt", b"abc")
        f = self.ftp()
        f.storbinary("APPE a.txt", io.BytesIO(b"def"))
        f.storbinary("APPE new.txt", io.BytesIO(b"ghi"))
        self.assertEqual(self.read("a.txt"), b"abcdef")
        self.assertEqual(self.read("new.txt"), b"ghi")
        self.assertIn(self.server.path("a.txt") + " a", self.server.wait_hooks("ftp_STOR", 2))

    def test_stou_makes_unique_names(self):
        self.write("scan", b"existing")
        f = self.ftp()
        names = []
        for content in (b"one", b"two"):
            conn, _ = f.ntransfercmd("STOU scan")
            conn.sendall(content)
            conn.close()
            f.voidresp()
        names = sorted(os.listdir(self.server.home))
        self.assertEqual(len(names), 3)
        self.assertEqual(self.read("scan"), b"existing")
        self.assertEqual(sorted(self.read(n) for n in names if n != "scan"), [b"one", b"two"])
        conn, _ = f.ntransfercmd("STOU")
        conn.close()
        self.assertTrue(f.voidresp().startswith("226"))

    def test_stou_reply_names_the_file(self):
        f = self.ftp()
        f.sendcmd("PASV")
        host, port = ftplib.parse227(f.sendcmd("PASV"))
        data = socket.create_connection((host, port))
        reply = f.sendcmd("STOU")
        self.assertRegex(reply, r"^150 FILE: \S+")
        name = reply.split("FILE: ", 1)[1].strip()
        data.sendall(b"u")
        data.close()
        f.voidresp()
        self.assertEqual(self.read(name), b"u")

    def test_rest_then_stor_and_retr(self):
        data = pattern(300000)
        self.write("big.bin", data[:100000] + b"garbage" * 10)
        f = self.ftp()
        f.storbinary("STOR big.bin", io.BytesIO(data[100000:]), rest=100000)
        self.assertEqual(self.read("big.bin"), data)
        got = []
        f.retrbinary("RETR big.bin", got.append, rest=123456)
        self.assertEqual(b"".join(got), data[123456:])
        self.assertReply(554, f.retrbinary, "RETR big.bin", lambda b: None, 8192, 10 ** 9)
        # REST before PASV (the order some clients use) applies as well.
        f.sendcmd("REST 299990")
        got = []
        f.retrbinary("RETR big.bin", got.append)
        self.assertEqual(b"".join(got), data[299990:])

    def test_korean_names_in_utf8_and_cp949(self):
        name = "스캔 문서.pdf"
        cases = [("utf-8", b"UTF8"), ("cp949", b"CP949")]
        for encoding, content in cases:
            with self.subTest(encoding=encoding):
                f = ftplib.FTP(timeout=30, encoding=encoding)
                f.connect(HOST, self.server.port)
                f.login(self.server.user, self.server.password)
                f.storbinary("STOR " + name, io.BytesIO(content))
                f.quit()
                self.assertEqual(os.listdir(self.server.home), [name])
                self.assertEqual(self.read(name), content)
        f = self.ftp()
        self.assertEqual(f.nlst(), [name])
        # Bytes that are neither UTF-8 nor CP949 never become a name.
        c = self.raw()
        c.reply()
        c.cmd("USER bob")
        c.cmd("PASS s3cret-pw")
        c.cmd("PASV")
        self.assertTrue(c.cmd(b"STOR \xff\xfe.pdf").startswith("501"))
        self.assertEqual(os.listdir(self.server.home), [name])

    def test_big_upload_with_curl_keeps_every_byte(self):
        if not CURL:
            self.skipTest("curl missing")
        src = os.path.join(self.server.tmp, "src.bin")
        h = hashlib.sha256()
        with open(src, "wb") as fh:
            block = os.urandom(1 << 20)
            for i in range(200):
                chunk = block[i:] + block[:i]
                h.update(chunk)
                fh.write(chunk)
        subprocess.run([CURL, "-sS", "--fail", "-T", src, self.server.url("big.bin")], check=True, timeout=300)
        out = hashlib.sha256()
        with open(self.server.path("big.bin"), "rb") as fh:
            for chunk in iter(lambda: fh.read(1 << 20), b""):
                out.update(chunk)
        self.assertEqual(out.hexdigest(), h.hexdigest())
        self.server.wait_hook("on_file_received", self.server.path("big.bin"))

    def test_curl_upload_download_and_list(self):
        if not CURL:
            self.skipTest("curl missing")
        src = os.path.join(self.server.tmp, "c.bin")
        data = pattern(1 << 20)
        with open(src, "wb") as fh:
            fh.write(data)
        subprocess.run([CURL, "-sS", "--fail", "--ftp-create-dirs", "-T", src, self.server.url("in/c.bin")],
                       check=True, timeout=60)
        self.assertEqual(self.read("in/c.bin"), data)
        got = subprocess.run([CURL, "-sS", "--fail", self.server.url("in/c.bin")], check=True, timeout=60,
                             capture_output=True).stdout
        self.assertEqual(got, data)
        listing = subprocess.run([CURL, "-sS", "--fail", self.server.url("in/")], check=True, timeout=60,
                                 capture_output=True).stdout.decode()
        self.assertRegex(listing, r"-rw-r--r-- +1 owner +group +1048576 .* c\.bin")
        # Active mode with EPRT.
        got = subprocess.run([CURL, "-sS", "--fail", "--ftp-port", HOST, self.server.url("in/c.bin")], check=True,
                             timeout=60, capture_output=True).stdout
        self.assertEqual(got, data)


class WithFolderCreation(EngineTestCase):
    server_args = ("--mkdirs",)

    def test_overridden_stor_hook_creates_folders_then_hands_back(self):
        f = self.ftp()
        f.storbinary("STOR jobs/05/a.pdf", io.BytesIO(b"A"))
        self.assertEqual(self.read("jobs/05/a.pdf"), b"A")
        self.server.wait_hook("on_file_received", self.server.path("jobs", "05", "a.pdf"))


class ActiveMode(EngineTestCase):
    def test_port_upload_and_download(self):
        f = self.ftp()
        f.set_pasv(False)
        f.storbinary("STOR a.bin", io.BytesIO(b"active"))
        self.assertEqual(self.read("a.bin"), b"active")
        got = []
        f.retrbinary("RETR a.bin", got.append)
        self.assertEqual(b"".join(got), b"active")

    def test_port_only_to_the_client_and_not_privileged(self):
        f = self.ftp()
        cases = [
            ("PORT 127,0,0,2,200,10", "501"),
            ("PORT 10,1,2,3,200,10", "501"),
            ("PORT 127,0,0,1,0,21", "501"),
            ("EPRT |1|127.0.0.2|51210|", "501"),
            ("EPRT |1|127.0.0.1|80|", "501"),
            ("EPRT |3|x|1|", "501"),
            ("PORT 127,0,0,1,200,10", "200"),
            ("EPRT |1|127.0.0.1|51210|", "200"),
        ]
        for command, code in cases:
            with self.subTest(command=command):
                self.assertReply(code, f.sendcmd, command)


class PassiveSafety(EngineTestCase):
    def test_passive_connection_from_another_address_is_dropped(self):
        # The port is accepted on from the transfer command on: a connection
        # from another address that came first is dropped then, and the
        # client's own, queued behind it, gets the file.
        self.write("a.txt", b"private")
        f = self.ftp()
        f.voidcmd("TYPE I")
        host, port = ftplib.parse227(f.sendcmd("PASV"))
        thief = socket.create_connection((host, port), source_address=("127.0.0.2", 0), timeout=30)
        data = socket.create_connection((host, port), timeout=30)
        f.sendcmd("RETR a.txt")
        got = b""
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            got += chunk
        data.close()
        f.voidresp()
        self.assertEqual(got, b"private")
        try:
            self.assertEqual(thief.recv(100), b"")  # dropped, nothing sent
        except ConnectionResetError:
            pass
        thief.close()


class DiskRefusal(EngineTestCase):
    """Writes past 1 MiB fail in the server as on a full disk."""
    server_kwargs = {"max_file_size": 1 << 20}

    def test_refused_write_answers_451_and_the_next_upload_is_clean(self):
        f = self.ftp()
        for command in ("STOR big.bin", "APPE big2.bin"):
            with self.subTest(command=command):
                f.voidcmd("TYPE I")
                conn = f.transfercmd(command)
                try:
                    conn.sendall(pattern(3 << 20))
                except OSError:
                    pass  # the server stops reading once the file is refused
                conn.close()
                self.assertReply(451, f.getresp)
                name = command.split()[1]
                self.server.wait_hook("on_incomplete_file_received", self.server.path(name))
                # STOR wrote its temporary file, APPE the file itself.
                written = name + ".part" if command.startswith("STOR") else name
                self.assertLessEqual(os.path.getsize(self.server.path(written)), 1 << 20)
                # Nothing of the refused upload may reach the next file.
                f.storbinary("STOR after.bin", io.BytesIO(b"clean start"))
                self.assertEqual(self.read("after.bin"), b"clean start")
        self.assertEqual(self.server.wait_hooks("on_file_received", 2), [self.server.path("after.bin")] * 2)


class AbortAndStatus(EngineTestCase):
    def test_abor_during_download_then_session_goes_on(self):
        self.write("big.bin", pattern(64 << 20))
        f = self.ftp()
        f.voidcmd("TYPE I")
        conn = f.transfercmd("RETR big.bin")
        conn.recv(65536)
        self.assertTrue(f.abort().startswith("426"))
        self.assertTrue(f.getresp().startswith("226"))
        conn.close()
        self.assertEqual(f.voidcmd("NOOP"), "200 NOOP ok.")
        got = []
        self.write("small.bin", b"after abort")
        f.retrbinary("RETR small.bin", got.append)
        self.assertEqual(b"".join(got), b"after abort")

    def test_abor_during_upload_keeps_part_and_calls_incomplete_hook(self):
        # Before and after the transfer has moved to a data thread.
        f = self.ftp()
        for sent in (100000, 3 << 20):
            with self.subTest(sent=sent):
                name = f"part{sent}.bin"
                f.voidcmd("TYPE I")
                conn = f.transfercmd(f"STOR {name}")
                conn.sendall(b"x" * sent)
                self.wait_receiving(f, name, sent)
                f.putcmd("ABOR")
                self.assertTrue(f.getmultiline().startswith("426"))
                self.assertTrue(f.getresp().startswith("226"))
                conn.close()
                self.server.wait_hook("on_incomplete_file_received", self.server.path(name))
                self.assertEqual(self.server.hooks("on_file_received"), [])
                # The bytes stay under the temporary name; the name itself never appears.
                self.assertEqual(os.path.getsize(self.server.path(name + ".part")), sent)
                self.assertFalse(os.path.exists(self.server.path(name)))
                self.assertEqual(f.voidcmd("NOOP"), "200 NOOP ok.")

    def test_broken_upload_is_incomplete(self):
        f = self.ftp()
        f.voidcmd("TYPE I")
        conn = f.transfercmd("STOR broken.bin")
        conn.sendall(b"y" * 50000)
        # Wait until the server is receiving (STAT is answered during a transfer).
        self.wait_receiving(f, "broken.bin", 50000)
        # Reset instead of an orderly close: the upload did not end normally.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        self.assertTrue(f.getmultiline().startswith("426"))
        self.server.wait_hook("on_incomplete_file_received", self.server.path("broken.bin"))
        self.assertEqual(self.server.hooks("on_file_received"), [])

    def test_stat_answers_during_transfer(self):
        self.write("big.bin", pattern(64 << 20))
        f = self.ftp()
        f.voidcmd("TYPE I")
        conn = f.transfercmd("RETR big.bin")
        conn.recv(65536)
        f.putcmd("STAT")
        status = f.getmultiline()
        self.assertTrue(status.startswith("211"))
        self.assertIn("Sending /big.bin", status)
        self.assertTrue(f.abort().startswith("426"))
        f.getresp()
        conn.close()

    def test_commands_during_upload_wait_for_its_end(self):
        f = self.ftp()
        f.voidcmd("TYPE I")
        conn = f.transfercmd("STOR w.bin")
        conn.sendall(b"z" * 1000)
        f.putcmd("SIZE w.bin")  # answered only after the transfer's 226
        conn.sendall(b"z" * 1000)
        conn.close()
        self.assertTrue(f.getresp().startswith("226"))
        self.assertEqual(f.getresp(), "213 2000")


class CloseAllDuringUpload(EngineTestCase):
    @posix_only  # SIGTERM; the Windows build hears console events instead
    def test_server_stops_with_a_client_mid_upload(self):
        f = self.ftp()
        f.voidcmd("TYPE I")
        conn = f.transfercmd("STOR mid.bin")
        conn.sendall(b"m" * 200000)
        # Wait till the bytes have arrived: a stop before the data connection
        # was accepted rightly leaves nothing behind.
        self.wait_receiving(f, "mid.bin", 200000)
        code = self.server.terminate()
        self.assertEqual(code, 0)
        self.assertIsNotNone(self.server.wait_for(lambda l: l == "STOPPED", timeout=5))
        conn.close()
        self.assertTrue(os.path.exists(self.server.path("mid.bin.part")))
        self.assertFalse(os.path.exists(self.server.path("mid.bin")))


class PlainDataThreadLifetime(DataThreadBursts, EngineTestCase):
    server_args = DataThreadBursts.DATA_THREAD_ARGS

    def client(self):
        return self.ftp()


class PlainDataThreadChurn(DataThreadChurn, EngineTestCase):
    server_args = DataThreadChurn.DATA_THREAD_ARGS

    def client(self):
        return self.ftp()


if __name__ == "__main__":
    unittest.main()
