"""Ten clients that never log in, silent or trickling bytes, fill the FTP
server's connection limits (10 in all, 5 per address): a printer must still
get in within 75 s, with the program's own time limits."""

import argparse
import ftplib
import io
import os
import socket
import sys
import threading
import time
import unittest

import ftpcase
from ftpcase import FtpServerCase

EXE = None


class Lockout(FtpServerCase):
    ftp_settings = {"username": "scanner", "password": "s3cret!"}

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
        start = time.monotonic()
        ftp = None
        while time.monotonic() - start < 75:
            try:
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", self.port, timeout=30, source_address=("127.0.0.2", 0))
                ftp.login("scanner", "s3cret!")
                break
            except (ftplib.error_temp, EOFError, OSError):
                ftp.close()
                ftp = None
                time.sleep(1)
        self.assertIsNotNone(ftp, "the printer was kept out for 75 s")
        self.addCleanup(ftp.close)
        self.upload(ftp, "scan.pdf", b"%PDF-1.4 scan")
        with open(os.path.join(self.folder, "scan.pdf"), "rb") as f:
            self.assertEqual(f.read(), b"%PDF-1.4 scan")
        ftp.quit()
        stop.set()
        self.stop()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    args, rest = parser.parse_known_args()
    EXE = ftpcase.EXE = os.path.abspath(args.exe)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
