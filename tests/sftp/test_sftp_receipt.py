"""The receipt cases every server shares (receipt_cases), over SFTP with
paramiko, and a full disk met by OpenSSH's sftp."""

import os
import socket
import sys
import unittest

import paramiko

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from receipt_cases import ReceiptCases, body, mount_small_file_system  # noqa: E402
from sftp_harness import UNDER_WINE, OpenSSH, SharedServerCase, connect  # noqa: E402


def close_by_hand(f):
    """Sends CLOSE for `f` and tells whether it answered OK (paramiko's own
    close() hides a failure)."""
    try:
        f.sftp._request(paramiko.sftp.CMD_CLOSE, f.handle)
        return True
    except IOError:
        return False
    finally:
        f._closed = True


class SftpUpload:
    """One upload in progress on a session of its own (see receipt_cases)."""

    def __init__(self, case, name, unique):
        self.case = case
        self.name = name
        self.transport, sftp = connect(case.server.port)
        case.addCleanup(self.transport.close)
        self.f = sftp.open(name, "wxb" if unique else "wb")
        self.sent = 0

    def send(self, data):
        self.f.write(data)
        self.f.flush()  # the server has stored the bytes when this returns
        self.sent += len(data)

    def finish(self):
        confirmed = close_by_hand(self.f)
        self.transport.close()  # sessions from one address are limited
        return confirmed, self.name

    def cut(self):
        shown = self.case.server.shown(*self.name.split("/"))
        logged = self.case.server.count("Incomplete upload %s (" % shown)
        self.transport.sock.shutdown(socket.SHUT_RDWR)
        self.transport.sock.close()
        # Logged once the bytes are set aside.
        self.case.server.wait_for_log("Incomplete upload %s (" % shown, count=logged + 1)


class SftpReceipt(ReceiptCases, SharedServerCase):
    UNIQUE_CONFIRMS = False
    LONG_ASCII_NAMES = not UNDER_WINE

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.transport, cls.sftp = connect(cls.server.port)

    @classmethod
    def tearDownClass(cls):
        cls.transport.close()
        super().tearDownClass()

    def receive_folder(self):
        return self.server.folder

    def put(self, name, data):
        try:
            f = self.sftp.open(name, "wb")
        except IOError:
            return False
        try:
            for at in range(0, len(data), 32768):
                f.write(data[at:at + 32768])
            f.flush()
            written = True
        except IOError:
            written = False
        return close_by_hand(f) and written

    def begin(self, name, unique=False):
        return SftpUpload(self, name, unique)

    def act(self, op, name, other=None):
        try:
            if op == "put":
                return self.put(name, b"x")
            {"read": lambda: self.sftp.open(name, "rb").read(),
             "stat": lambda: self.sftp.stat(name),
             "remove": lambda: self.sftp.remove(name),
             "rename": lambda: self.sftp.rename(name, other),
             "mkdir": lambda: self.sftp.mkdir(name)}[op]()
            return True
        except IOError:
            return False

    def listing(self, folder=""):
        return self.sftp.listdir(folder or ".")

    def wait_log(self, text):
        self.server.wait_for_log(text)

    def test_full_disk_met_by_openssh_leaves_the_earlier_file(self):
        # "put" onto a name whose earlier file must stay, and a new name.
        folder = "fullssh"
        mount_small_file_system(self, self.local(folder), 2 << 20)
        early = body(11, 600000)
        self.write_local(folder + "/early.pdf", early)
        big = os.path.join(self.home.root, "big.pdf")
        with open(big, "wb") as f:
            f.write(body(12, 4 << 20))
        client = OpenSSH(self.home, self.server.port)
        for name in ("early.pdf", "new.pdf"):
            with self.subTest(name=name):
                result = client.run(["put %s %s/%s" % (big, folder, name)], check=False)
                self.assertNotEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(self.read_local(folder, "early.pdf"), early)
                self.assertEqual(sorted(os.listdir(self.local(folder))), ["early.pdf"])
                self.server.wait_for_log("%s failed for lack of space" % self.server.shown(folder, name))


if __name__ == "__main__":
    unittest.main()
