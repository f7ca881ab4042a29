"""Ten clients that never log in, silent or trickling bytes, fill the FTP
server's connection limits (10 in all, 5 per address): a printer must still
get in within 75 s, with the program's own time limits; from a third address
it gets in while the flood lasts. Five failed logins from one address hold
that address back on FTP and FTPS, and no other."""

import argparse
import ftplib
import io
import os
import re
import socket
import sys
import threading
import time
import unittest

import ftpcase
from connection_flood import ConnectionFlood
from ftpcase import FtpServerCase
from ftps_client import client_context

EXE = None


class Lockout(FtpServerCase):
    ftp_settings = {"username": "scanner", "password": "s3cret!"}

    def printer_login(self, source, within, pause):
        """A client from `source` logged in, trying again after `pause`
        seconds for at most `within` seconds."""
        start = time.monotonic()
        while time.monotonic() - start < within:
            ftp = ftplib.FTP()
            try:
                ftp.connect("127.0.0.1", self.port, timeout=30, source_address=(source, 0))
                ftp.login("scanner", "s3cret!")
                self.addCleanup(ftp.close)
                return ftp
            except (ftplib.error_temp, EOFError, OSError):
                ftp.close()
                time.sleep(pause)
        self.fail(f"the printer was kept out for {within} s")

    def test_printer_gets_in_while_ten_clients_never_log_in(self):
        self.start()
        stop = threading.Event()
        self.addCleanup(stop.set)
        socks = []

        def trickle(sock, data, pause):
            try:
                while not stop.is_set():
                    for b in data:
                        sock.send(bytes([b]))
                        if stop.wait(pause):
                            return
            except OSError:
                pass

        for source in ("127.0.0.2", "127.0.0.3"):
            for i in range(5):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=120, source_address=(source, 0))
                self.addCleanup(s.close)
                self.assertTrue(s.recv(1024).startswith(b"220"))
                socks.append(s)
                if i % 3 == 1:    # a byte a second, never a whole line
                    threading.Thread(target=trickle, args=(s, b"USER scanner", 1.0), daemon=True).start()
                elif i % 3 == 2:  # whole commands, never a login
                    threading.Thread(target=trickle, args=(s, b"NOOP\r\n", 0.2), daemon=True).start()
        ftp = self.printer_login("127.0.0.2", within=75, pause=1)
        self.upload(ftp, "scan.pdf", b"%PDF-1.4 scan")
        with open(os.path.join(self.folder, "scan.pdf"), "rb") as f:
            self.assertEqual(f.read(), b"%PDF-1.4 scan")
        ftp.quit()
        stop.set()
        self.stop()


    def test_a_printer_from_a_third_address_gets_in_while_two_keep_every_place_taken(self):
        self.start()
        flood = ConnectionFlood(self.port, ["127.0.0.2", "127.0.0.3"], 5)
        self.addCleanup(flood.stop)
        flood.start()
        # A bound on the function (before, the printer never got in while
        # the flood lasted), not a measured speed.
        ftp = self.printer_login("127.0.0.4", within=10, pause=0.2)
        self.upload(ftp, "scan.pdf", b"%PDF-1.4 scan")
        ftp.quit()
        flood.stop()
        out = self.stop()
        self.assertIn("not logged in, to make room for 127.0.0.4", out)


class Penalty:
    """Five failed logins from 127.0.0.2 (two sessions, the program's own
    1 s answer to each) hold that address back, even with the right
    password, while a printer from 127.0.0.3 gets in at once. Mixed into an
    FtpServerCase; client() gives a connected, not logged-in client from
    `source`."""

    def client(self, source):
        raise NotImplementedError

    def login(self, source, password):
        c = self.client(source)
        self.addCleanup(c.close)
        c.login(self.ftp_settings["username"], password)
        return c

    def test_five_failed_logins_hold_one_address_back(self):
        self.start()
        for tries in (3, 2):
            c = self.client("127.0.0.2")
            for _ in range(tries):
                with self.assertRaises(ftplib.error_perm):
                    c.login(self.ftp_settings["username"], "wrong")
            c.close()
        with self.assertRaises(ftplib.error_perm) as refused:
            self.login("127.0.0.2", self.ftp_settings["password"])
        self.assertIn("Too many failed logins from your address; try again in", str(refused.exception))
        self.login("127.0.0.3", self.ftp_settings["password"]).quit()
        out = self.stop()
        self.assertEqual(out.count("Too many failed logins from 127.0.0.2: its logins are refused for 30 s"), 1)


class FtpPenalty(Penalty, FtpServerCase):
    ftp_settings = {"username": "scanner", "password": "s3cret!"}

    def client(self, source):
        c = ftplib.FTP()
        c.connect("127.0.0.1", self.port, timeout=30, source_address=(source, 0))
        return c


class FtpsPenalty(Penalty, FtpServerCase):
    section = "ftps"
    started = re.compile(r"FTPS server started successfully on port (\d+)")
    ftp_settings = {"username": "scan", "password": "pw 1234"}

    def client(self, source):
        c = ftplib.FTP_TLS(context=client_context())
        c.connect("127.0.0.1", self.port, timeout=30, source_address=(source, 0))
        return c


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    args, rest = parser.parse_known_args()
    EXE = ftpcase.EXE = os.path.abspath(args.exe)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
