"""FTPS clients for the tests: a TLS context that takes any certificate (the
servers under test make their own), an implicit FTPS client for ftplib,
which speaks only the explicit form (AUTH TLS), and the SSL 2.0 form of a
TLS hello that old printers send."""

import ftplib
import os
import socket
import ssl
import struct


def client_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


class ImplicitFTP_TLS(ftplib.FTP_TLS):
    """Implicit FTPS: TLS from the first byte, before the greeting, and on
    every data connection without PBSZ/PROT. A data connection offers no TLS
    session, as ftplib's own; with `offer_session` set it offers the control
    connection's, as curl and lftp do."""

    offer_session = False

    def connect(self, host, port, timeout=30):
        self.host, self.port, self.timeout = host, port, timeout
        raw = socket.create_connection((host, port), timeout)
        self.sock = self.context.wrap_socket(raw, server_hostname=host)
        self.af = self.sock.family
        self.file = self.sock.makefile("r", encoding=self.encoding)
        self.welcome = self.getresp()
        self._prot_p = True  # data connections are TLS too, without PROT P
        return self.welcome

    def ntransfercmd(self, cmd, rest=None):
        if not self.offer_session:
            return super().ntransfercmd(cmd, rest)
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
        return conn, size


def ssl2_client_hello(cipher_specs):
    """A ClientHello in SSL 2.0's record form offering TLS 1.0 (RFC 5246 E.2)."""
    challenge = os.urandom(16)
    body = bytes([0x01, 0x03, 0x01]) + struct.pack(">HHH", len(cipher_specs), 0, len(challenge))
    body += cipher_specs + challenge
    return struct.pack(">H", 0x8000 | len(body)) + body
