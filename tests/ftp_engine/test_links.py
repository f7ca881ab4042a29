"""Links in the home folder whose targets are missing do not let an FTP
client write outside it: the links of tests/support/dangling_links.py and
every command that names a path, checked on disk. Under wine the server
sees none of these links (see there): the disk is what counts there."""

import ftplib
import io
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from dangling_links import INSIDE_LINKS, INSIDE_TARGET, MINE, OUTSIDE_PATHS, LinkedFolder  # noqa: E402
from engine_support import UNDER_WINE, EngineTestCase  # noqa: E402

DATA = b"%PDF through a link"
VERBS = ("STOR", "APPE", "STOU", "RETR", "MKD", "RMD", "DELE", "RNFR", "RNTO", "CWD", "LIST", "NLST", "MLSD",
         "MLST", "SIZE", "MDTM", "MFMT", "SITE CHMOD", "STAT")


def attempt(f, verb, path):
    """Sends `verb` on `path` as a client does (data commands through a data
    connection) and gives the final reply's text, errors included."""
    try:
        if verb in ("STOR", "APPE", "STOU"):
            return f.storbinary(f"{verb} {path}", io.BytesIO(DATA))
        if verb == "RETR":
            return f.retrbinary(f"RETR {path}", lambda block: None)
        if verb in ("LIST", "NLST", "MLSD"):
            return f.retrlines(f"{verb} {path}", lambda line: None)
        if verb == "RNFR":
            f.sendcmd(f"RNFR {path}")
            return f.sendcmd("RNTO renamed.pdf")
        if verb == "RNTO":
            f.sendcmd("RNFR " + "/".join(MINE))
            return f.sendcmd(f"RNTO {path}")
        if verb == "MFMT":
            return f.sendcmd(f"MFMT 20240102030405 {path}")
        if verb == "SITE CHMOD":
            return f.sendcmd(f"SITE CHMOD 600 {path}")
        return f.sendcmd(f"{verb} {path}")
    except ftplib.all_errors as e:
        return str(e)


class DanglingLinks(EngineTestCase):
    def setUp(self):
        super().setUp()
        self.links = LinkedFolder(self.server.home)
        self.f = self.ftp()

    def test_links_that_lead_out_are_refused_by_every_command(self):
        for path in OUTSIDE_PATHS:
            for verb in VERBS:
                with self.subTest(verb=verb, path=path):
                    self.links.make()
                    reply = attempt(self.f, verb, path)
                    if not UNDER_WINE:
                        self.assertTrue(reply.startswith("550") and "outside the home folder" in reply, reply)
                    elif verb == "APPE":
                        self.assertTrue(reply.startswith("550"), reply)
                    self.assertTrue(self.links.outside_untouched(), reply)
        self.assertTrue(self.f.sendcmd("NOOP").startswith("200"))

    def test_links_that_stay_inside_never_create_their_target(self):
        for path in INSIDE_LINKS:
            for verb in VERBS:
                with self.subTest(verb=verb, path=path):
                    self.links.make()
                    reply = attempt(self.f, verb, path)
                    if verb == "STOR":
                        # The new file replaces the link itself.
                        self.assertTrue(reply.startswith("226"), reply)
                        self.assertFalse(os.path.islink(self.links.path(path)))
                        self.assertEqual(self.read(path), DATA)
                    if verb == "APPE":
                        self.assertTrue(reply.startswith("550"), reply)
                    self.assertFalse(os.path.lexists(self.links.path(*INSIDE_TARGET)), reply)
                    self.assertTrue(self.links.outside_untouched(), reply)


if __name__ == "__main__":
    unittest.main()
