"""Links in the receive folder whose targets are missing do not let an SFTP
client write outside it: the links of tests/support/dangling_links.py and
every request that names a path, OPEN with each set of flags, through
paramiko and OpenSSH's sftp, checked on disk. Under wine the server sees
none of these links (see there): the disk is what counts there."""

import os
import shutil
import sys
import unittest

import paramiko

try:
    from paramiko.sftp import int64  # paramiko 3
except ImportError:
    from paramiko.py3compat import long as int64

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from dangling_links import (INSIDE_LINKS, INSIDE_TARGET, MINE, OUTSIDE_LINKS, OUTSIDE_PATHS,  # noqa: E402
                            LinkedFolder)
from sftp_harness import UNDER_WINE, OpenSSH, SharedServerCase, connect  # noqa: E402

READ, WRITE, APPEND, CREATE, TRUNCATE, EXCLUSIVE = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20
OPEN_FLAGS = {
    "READ": READ,
    "WRITE": WRITE,
    "WRITE|APPEND": WRITE | APPEND,
    "READ|WRITE": READ | WRITE,
    "WRITE|TRUNC": WRITE | TRUNCATE,
    "WRITE|CREAT": WRITE | CREATE,
    "WRITE|CREAT|TRUNC": WRITE | CREATE | TRUNCATE,
    "WRITE|CREAT|EXCL": WRITE | CREATE | EXCLUSIVE,
    "WRITE|CREAT|APPEND": WRITE | CREATE | APPEND,
    "READ|WRITE|CREAT": READ | WRITE | CREATE,
}
DATA = b"%PDF through a link"


def open_write_close(sftp, path, flags):
    """OPEN with exactly `flags`, then WRITE and CLOSE on its handle, each
    request sent alone so that a failure status of any of them raises
    (paramiko's own file object ignores a failed CLOSE)."""
    kind, msg = sftp._request(paramiko.sftp.CMD_OPEN, path, flags, paramiko.SFTPAttributes())
    if kind != paramiko.sftp.CMD_HANDLE:
        raise IOError("OPEN gave no handle")
    handle = msg.get_binary()
    try:
        sftp._request(paramiko.sftp.CMD_WRITE, handle, int64(0), DATA)
    finally:
        sftp._request(paramiko.sftp.CMD_CLOSE, handle)


def new_upload(request):
    """True for an OPEN that makes a new upload: the server's temporary file,
    renamed over the name at CLOSE."""
    return request.startswith("OPEN") and ("CREAT" in request or "TRUNC" in request)


def requests(sftp, path):
    """Each request that names `path`, as (name, call)."""
    calls = [("OPEN " + name, lambda flags=flags: open_write_close(sftp, path, flags))
             for name, flags in OPEN_FLAGS.items()]
    calls += [
        ("OPENDIR", lambda: sftp.listdir(path)),
        ("MKDIR", lambda: sftp.mkdir(path)),
        ("RMDIR", lambda: sftp.rmdir(path)),
        ("REMOVE", lambda: sftp.remove(path)),
        ("RENAME from", lambda: sftp.rename(path, "/renamed.pdf")),
        ("RENAME to", lambda: sftp.rename("/" + "/".join(MINE), path)),
        ("SETSTAT", lambda: sftp.chmod(path, 0o600)),
        ("STAT", lambda: sftp.stat(path)),
        ("LSTAT", lambda: sftp.lstat(path)),
    ]
    return calls


class DanglingLinks(SharedServerCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.links = LinkedFolder(cls.server.folder)
        cls.transport, cls.sftp = connect(cls.server.port)

    @classmethod
    def tearDownClass(cls):
        cls.transport.close()
        super().tearDownClass()

    def test_links_that_lead_out_are_refused_by_every_request(self):
        for path in OUTSIDE_PATHS:
            for name, call in requests(self.sftp, "/" + path):
                with self.subTest(request=name, path=path):
                    self.links.make()
                    # Under wine the requests that make a new upload (OPEN
                    # with CREAT or TRUNC) make it under the link's own name,
                    # in the receive folder.
                    if not UNDER_WINE or (name.startswith("OPEN") and not new_upload(name)):
                        with self.assertRaises(IOError):
                            call()
                    else:
                        try:
                            call()
                        except IOError:
                            pass
                    self.assertTrue(self.links.outside_untouched())

    def test_links_that_stay_inside_never_create_their_target(self):
        for path in INSIDE_LINKS:
            for name, call in requests(self.sftp, "/" + path):
                with self.subTest(request=name, path=path):
                    self.links.make()
                    try:
                        call()
                        done = True
                    except IOError:
                        done = False
                    if new_upload(name) and "EXCL" in name:
                        # The name is taken (by the link): never replaced.
                        if not UNDER_WINE:
                            self.assertFalse(done)
                            self.assertTrue(os.path.islink(self.links.path(path)))
                    elif new_upload(name):
                        # A new upload's file replaces the link itself.
                        self.assertTrue(done)
                        self.assertFalse(os.path.islink(self.links.path(path)))
                        with open(self.links.path(path), "rb") as fh:
                            self.assertEqual(fh.read(), DATA)
                    elif name.startswith("OPEN"):
                        # Writing in place needs a file that exists.
                        self.assertFalse(done, "a file was written that does not exist")
                    self.assertFalse(os.path.lexists(self.links.path(*INSIDE_TARGET)), name)
                    self.assertTrue(self.links.outside_untouched())

    def test_a_folder_listing_shows_the_links_to_nothing(self):
        self.links.make()
        expected = ["sub"] if UNDER_WINE else list(OUTSIDE_LINKS) + list(INSIDE_LINKS) + ["sub"]
        self.assertEqual(sorted(self.sftp.listdir("/")), sorted(expected))

    @unittest.skipIf(shutil.which("sftp") is None, "OpenSSH sftp not installed")
    def test_openssh_sftp_writes_nothing_outside(self):
        source = os.path.join(self.home.root, "source.pdf")
        with open(source, "wb") as fh:
            fh.write(DATA)
        client = OpenSSH(self.home, self.server.port)
        for path in OUTSIDE_PATHS:
            with self.subTest(path=path):
                self.links.make()
                quoted = '"/%s"' % path
                result = client.run(["-put %s %s" % (source, quoted), "-reput %s %s" % (source, quoted),
                                     "-put -a %s %s" % (source, quoted), "-mkdir " + quoted,
                                     "-rename %s /renamed.pdf" % quoted, "-rm " + quoted,
                                     "-chmod 600 " + quoted, "-get %s %s.back" % (quoted, source)],
                                    check=False)
                self.assertTrue(self.links.outside_untouched(), result.stderr)
                if not UNDER_WINE:
                    # (OpenSSH writes the Korean name's bytes as octal escapes.)
                    self.assertRegex(result.stderr, r'dest open "/[^"]*": Failure')
                    self.assertFalse(os.path.exists(source + ".back"), result.stderr)


if __name__ == "__main__":
    unittest.main()
