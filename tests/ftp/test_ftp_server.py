"""The FTP server as printers and users meet it: the real program in
headless mode, driven by Python's ftplib and curl."""

import argparse
import ftplib
import hashlib
import io
import json
import os
import re
import signal
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from apphelper import Program, TempEnv  # noqa: E402
import ftpcase  # noqa: E402
from ftpcase import FtpServerCase  # noqa: E402

EXE = None


class NamedAccount(FtpServerCase):
    ftp_settings = {"username": "scanner", "password": "s3cret!"}

    def test_login_rules(self):
        self.start()
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=30)
        self.assertIn("Orvalis Printer Receiver FTP Server", ftp.getwelcome())
        self.assertTrue(ftp.sendcmd("USER nobody").startswith("331"))
        for user, password in (("scanner", "wrong"), ("anonymous", "x@y"), ("Scanner", "s3cret!")):
            with self.subTest(user=user):
                c = ftplib.FTP()
                c.connect("127.0.0.1", self.port, timeout=30)
                with self.assertRaises(ftplib.error_perm):
                    c.login(user, password)
                c.close()
        self.connect().quit()
        out = self.stop()
        self.assertIn("FTP login: scanner from 127.0.0.1", out)
        self.assertNotIn("s3cret!", out)
        self.assertIn("FTP 명령 실행: PASS *******", out)

    def test_uploads_land_byte_exact_with_folders_and_replacement(self):
        self.start()
        ftp = self.connect()
        self.upload(ftp, "a.pdf", b"first version")
        self.upload(ftp, "a.pdf", b"second")
        payload = os.urandom(3 * 1024 * 1024 + 17)
        ftp.sendcmd("TYPE A")  # printers that never switch to binary must not corrupt files
        self.upload(ftp, "jobs/05/scan.pdf", payload)
        ftp.quit()
        with open(os.path.join(self.folder, "a.pdf"), "rb") as f:
            self.assertEqual(f.read(), b"second")
        with open(os.path.join(self.folder, "jobs", "05", "scan.pdf"), "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(payload).digest())
        out = self.stop()
        self.assertIn("폴더 생성됨: " + os.path.join(self.folder, "jobs", "05"), out)
        self.assertIn(f"File received: scan.pdf, Size: {len(payload)} bytes, From: 127.0.0.1", out)

    def test_printer_drive_paths(self):
        self.start()
        ftp = self.connect()
        cases = [
            ("C:/scan/a.pdf", os.path.join(self.folder, "a.pdf")),
            ("c:/scan/x/b.pdf", os.path.join(self.folder, "x", "b.pdf")),
            ("../c.pdf", os.path.join(self.folder, "c.pdf")),
            ("/../../d.pdf", os.path.join(self.folder, "d.pdf")),
        ]
        for ftp_path, local in cases:
            with self.subTest(path=ftp_path):
                self.upload(ftp, ftp_path, b"data " + ftp_path.encode())
                with open(local, "rb") as f:
                    self.assertEqual(f.read(), b"data " + ftp_path.encode())
        # The drive alone is the receive folder itself: nothing can be stored there.
        with self.assertRaises(ftplib.error_perm):
            self.upload(ftp, "C:/a.pdf", b"x")
        # A path that climbs out of the receive folder is refused and touches nothing.
        with self.assertRaises(ftplib.error_perm) as refused:
            self.upload(ftp, "C:/a/../../outside.pdf", b"x")
        self.assertTrue(str(refused.exception).startswith("550"))
        self.assertFalse(os.path.exists(os.path.join(self.env.home, "outside.pdf")))
        ftp.quit()
        out = self.stop()
        self.assertIn("Fixed path conversion: C:/scan/a.pdf -> " + os.path.join(self.folder, "a.pdf"), out)

    def test_listing_resume_and_passive_ports(self):
        self.start()
        ftp = self.connect()
        data = bytes(range(256)) * 1000
        self.upload(ftp, "doc.pdf", data)
        names = [name for name, facts in ftp.mlsd()]
        self.assertIn("doc.pdf", names)
        lines = []
        ftp.retrlines("LIST", lines.append)
        self.assertTrue(any(line.endswith(" doc.pdf") for line in lines), lines)
        out = io.BytesIO()
        ftp.retrbinary("RETR doc.pdf", out.write, rest=1000)
        self.assertEqual(out.getvalue(), data[1000:])
        reply = ftp.sendcmd("PASV")
        nums = [int(n) for n in re.search(r"\((\d+,\d+,\d+,\d+,\d+,\d+)\)", reply).group(1).split(",")]
        self.assertEqual(nums[:4], [127, 0, 0, 1])
        self.assertTrue(60000 <= nums[4] * 256 + nums[5] < 65000)
        ftp.quit()
        self.stop()

    def test_run_state_and_shortcuts(self):
        self.start()
        tree = self.read_settings()
        self.assertEqual([tree[s]["last_state"] for s in ("ftp", "ftps", "sftp")], [True, False, False])
        self.assertTrue(tree["general"]["autostart"])
        self.assertEqual(tree["general"]["last_active_tab"], 0)
        flags = os.path.join(self.env.programdata, "OrvalisScanUtility", "Shortcuts")
        self.assertTrue(os.path.exists(os.path.join(flags, "ftp.flag")))
        self.assertFalse(os.path.exists(os.path.join(flags, "global.flag")))
        link = os.path.join(self.desktop, "받은 스캔.desktop")
        self.assertTrue(os.path.exists(link))
        os.remove(link)

        ftp = self.connect()
        self.upload(ftp, "one.pdf", b"1")
        self.upload(ftp, "two.pdf", b"2")
        ftp.quit()
        self.assertTrue(os.path.exists(os.path.join(flags, "global.flag")))
        self.assertTrue(os.path.exists(link))  # placed again for the first file
        out = self.stop()
        self.assertEqual(out.count("[SHORTCUT] first-time done (scope=global"), 1)
        tree = self.read_settings()
        self.assertFalse(tree["ftp"]["last_state"])
        self.assertTrue(tree["general"]["autostart"])
        self.assertIn("FTP server stopped successfully", out)

        # The next start finds the sentinel and places nothing.
        os.remove(link)
        self.start()
        out = self.stop()
        self.assertIn("[SHORTCUT] sentinel exists (scope=ftp) -> skip", out)
        self.assertFalse(os.path.exists(link))

    def test_connection_limits(self):
        self.start()
        clients = []
        for _ in range(5):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=30)
            self.assertTrue(s.recv(1024).startswith(b"220"))
            clients.append(s)
        sixth = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        self.assertTrue(sixth.recv(1024).startswith(b"421"))
        sixth.close()
        for s in clients:
            s.close()
        self.stop()

    def test_stop_during_upload_ends_the_server(self):
        self.start()
        ftp = self.connect()
        conn = ftp.transfercmd("STOR big.bin")
        conn.sendall(b"x" * (4 * 1024 * 1024))
        self.server.proc.send_signal(signal.SIGTERM)
        rc = self.server.wait(timeout=30)
        conn.close()
        self.assertEqual(rc, 0)
        out = self.server.output()
        self.assertIn("모든 FTP 연결 종료됨", out)
        self.assertIn("FTP server stopped successfully", out)
        self.assertFalse(self.read_settings()["ftp"]["last_state"])
        # The part that arrived stays on disk, under its temporary name.
        self.assertTrue(os.path.exists(os.path.join(self.folder, "big.bin.part")))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "big.bin")))


class AnonymousMode(FtpServerCase):
    ftp_settings = {"allow_anonymous": True}

    def test_any_credentials_log_in_with_full_rights(self):
        self.start()
        for user, password in (("anonymous", "guest@"), ("printer", "whatever"), ("", "")):
            with self.subTest(user=user):
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", self.port, timeout=30)
                reply = ftp.login(user or "x", password or "y")
                self.assertIn("Login successful (anonymous mode).", reply) if user != "anonymous" else None
                self.upload(ftp, f"{user or 'x'}.pdf", b"scan")
                ftp.mkd("sub")
                ftp.rename(f"{user or 'x'}.pdf", f"sub/{user or 'x'}.pdf")
                ftp.delete(f"sub/{user or 'x'}.pdf")
                ftp.rmd("sub")
                ftp.quit()
        out = self.stop()
        self.assertIn("Anonymous mode: accepting any credentials (printer/*****) as anonymous", out)
        self.assertNotIn("whatever", out)

    def test_curl_upload(self):
        self.start()
        src = os.path.join(self.env.tmp, "scan 001.pdf")
        with open(src, "wb") as f:
            f.write(os.urandom(100000))
        subprocess.run(["curl", "-s", "-S", "--max-time", "60", "-T", src,
                        f"ftp://127.0.0.1:{self.port}/in/", "--ftp-create-dirs", "--user", "anonymous:x"],
                       check=True)
        with open(src, "rb") as a, open(os.path.join(self.folder, "in", "scan 001.pdf"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.stop()


class StartRefusals(FtpServerCase):
    def test_port_in_use_is_reported_and_exits_nonzero(self):
        blocker = socket.socket()
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("0.0.0.0", 0))
        blocker.listen(1)
        self.addCleanup(blocker.close)
        port = blocker.getsockname()[1]
        self.write_settings({"ftp": {"port": port, "folder": self.folder, "allow_anonymous": True}})
        p = Program([EXE, "--headless", "--server", "ftp"], self.env.environ())
        self.assertNotEqual(p.wait(timeout=60), 0)
        self.assertIn(f"FTP 서버 시작 실패: 포트 {port}가 이미 사용 중입니다. 다른 포트를 사용하세요.", p.output())
        tree = self.read_settings()
        self.assertFalse(tree["ftp"]["last_state"])

    def test_empty_folder_refused(self):
        self.write_settings({"ftp": {"port": 0, "folder": "", "allow_anonymous": True}})
        p = Program([EXE, "--headless", "--server", "ftp"], self.env.environ())
        self.assertNotEqual(p.wait(timeout=60), 0)
        self.assertIn("FTP 폴더가 지정되지 않았습니다. 설정에서 폴더를 지정해주세요.", p.output())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    args, rest = parser.parse_known_args()
    EXE = ftpcase.EXE = os.path.abspath(args.exe)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
