"""The connection offers the "sftp" subsystem on session channels and
nothing else: no shell, no command, no other subsystem, no forwarding."""

import unittest

import paramiko

from sftp_harness import SharedServerCase, connect


class ChannelPolicyTest(SharedServerCase):
    def test_requests_other_than_sftp_are_refused(self):
        requests = [
            ("exec", lambda ch: ch.exec_command("id")),
            ("shell", lambda ch: ch.invoke_shell()),
            ("subsystem", lambda ch: ch.invoke_subsystem("scp")),
            ("pty", lambda ch: ch.get_pty()),
        ]
        transport, sftp = connect(self.server.port)
        try:
            for name, request in requests:
                with self.subTest(request=name):
                    channel = transport.open_session()
                    with self.assertRaises(paramiko.SSHException):
                        request(channel)
                    channel.close()
            # The SFTP session of the same connection is unaffected.
            self.assertEqual(sftp.normalize("."), "/")
        finally:
            transport.close()

    def test_channels_other_than_session_are_administratively_prohibited(self):
        kinds = [
            ("direct-tcpip", ("127.0.0.1", 22), ("127.0.0.1", 40000)),
            ("x11", None, ("127.0.0.1", 6000)),
            ("auth-agent@openssh.com", None, None),
        ]
        transport, _ = connect(self.server.port)
        try:
            for kind, dest, src in kinds:
                with self.subTest(kind=kind):
                    with self.assertRaises(paramiko.ChannelException) as ctx:
                        transport.open_channel(kind, dest_addr=dest, src_addr=src, timeout=30)
                    self.assertEqual(ctx.exception.code, paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED)
        finally:
            transport.close()

    def test_many_channels_one_after_another_on_one_connection(self):
        transport, sftp = connect(self.server.port)
        try:
            sftp.close()
            for i in range(25):
                channel = transport.open_session()
                with self.assertRaises(paramiko.SSHException):
                    channel.exec_command("true")
                channel.close()
                session = paramiko.SFTPClient.from_transport(transport)
                self.assertEqual(session.normalize("x%d" % i), "/x%d" % i)
                session.close()
        finally:
            transport.close()

    def test_port_forwarding_request_is_refused(self):
        transport, _ = connect(self.server.port)
        try:
            with self.assertRaises(paramiko.SSHException):
                transport.request_port_forward("127.0.0.1", 0)
        finally:
            transport.close()


if __name__ == "__main__":
    unittest.main()
