"""Links placed in the receive folder do not lead FTP or SFTP clients out of
it: the Windows executable in headless mode under wine, driven by ftplib and
paramiko on loopback.

Wine cannot make a junction or a symbolic link itself (wine 8 has no
reparse points to create), but it shows a symbolic link of this machine to
the program as a folder with a reparse point, which leads to the link's
target; such a link stands here for a junction a local user made. The
settings name the receive folder in other letter case than the disk has
("SCAN" for "Scan"), as a user may type it on Windows.
"""

import ftplib
import io
import os
import unittest

import test_headless_wine as headless


class LinkedFolder(headless.HeadlessServer):
    def prepare_folder(self):
        self.folder = os.path.join(self.tmp, "Scan", "받은 문서")
        self.outside = os.path.join(self.tmp, "outside")
        os.makedirs(os.path.join(self.folder, "하위 폴더"))
        os.makedirs(self.outside)
        with open(os.path.join(self.outside, "secret.txt"), "wb") as fh:
            fh.write(b"secret")
        os.symlink(self.outside, os.path.join(self.folder, "밖"))
        os.symlink(os.path.join(self.folder, "하위 폴더"), os.path.join(self.folder, "안"))
        # A link whose target is missing, which wine shows the program not at
        # all: the server's opens never create a file through it.
        os.symlink(os.path.join(self.outside, "없는 문서.pdf"), os.path.join(self.folder, "끊긴 밖"))

    def folder_setting(self):
        return "Z:" + os.path.join(self.tmp, "SCAN", "받은 문서").replace("/", "\\")

    def check_folders(self):
        self.assertEqual(os.listdir(self.outside), ["secret.txt"])
        with open(os.path.join(self.folder, "하위 폴더", "스캔.pdf"), "rb") as fh:
            self.assertEqual(fh.read(), b"%PDF inside")
        with open(os.path.join(self.folder, "맨 위.pdf"), "rb") as fh:
            self.assertEqual(fh.read(), b"%PDF top")


class FtpLinks(LinkedFolder, unittest.TestCase):
    server = "ftp"

    def test_a_link_that_leads_out_is_refused(self):
        f = ftplib.FTP(timeout=30, encoding="utf-8")
        f.connect("127.0.0.1", self.port)
        self.addCleanup(f.close)
        f.login("bob", "s3cret-pw")
        refused = [
            ("CWD", lambda: f.cwd("밖")),
            ("LIST", lambda: f.retrlines("LIST 밖", lambda line: None)),
            ("RETR", lambda: f.retrbinary("RETR 밖/secret.txt", lambda data: None)),
            ("STOR", lambda: f.storbinary("STOR 밖/new.pdf", io.BytesIO(b"%PDF out"))),
            ("APPE", lambda: f.storbinary("APPE 끊긴 밖", io.BytesIO(b"%PDF out"))),
        ]
        for verb, call in refused:
            with self.subTest(verb=verb):
                with self.assertRaises(ftplib.error_perm) as caught:
                    call()
                self.assertTrue(str(caught.exception).startswith("550"), caught.exception)
        # A link that stays inside, and the folder itself, still serve.
        f.storbinary("STOR 안/스캔.pdf", io.BytesIO(b"%PDF inside"))
        f.storbinary("STOR 맨 위.pdf", io.BytesIO(b"%PDF top"))
        f.cwd("안")
        self.assertEqual(f.nlst(), ["스캔.pdf"])
        f.quit()
        self.check_folders()


class SftpLinks(LinkedFolder, unittest.TestCase):
    server = "sftp"

    def test_a_link_that_leads_out_is_refused(self):
        sftp = self.sftp_client()
        refused = [
            ("OPENDIR", lambda: sftp.listdir("밖")),
            ("OPEN read", lambda: sftp.open("밖/secret.txt", "rb").read()),
            ("OPEN write", lambda: sftp.putfo(io.BytesIO(b"%PDF out"), "밖/new.pdf")),
        ]
        for request, call in refused:
            with self.subTest(request=request):
                with self.assertRaises(IOError):
                    call()
        sftp.putfo(io.BytesIO(b"%PDF inside"), "안/스캔.pdf")
        sftp.putfo(io.BytesIO(b"%PDF top"), "맨 위.pdf")
        self.assertEqual(sftp.listdir("안"), ["스캔.pdf"])
        sftp.close()
        self.check_folders()


if __name__ == "__main__":
    headless.main()
