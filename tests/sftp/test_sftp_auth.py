"""Who may log in: password only, exact credentials, bounded attempts, and
credentials read per connection."""

import time
import unittest

import paramiko

from sftp_harness import PASSWORD, USER, WAIT, Server, SharedServerCase, TempHome, connect, start_client


class AuthTest(SharedServerCase):
    server_args = ["--max-auth", "3"]

    def test_correct_password_logs_in(self):
        transport, sftp = connect(self.server.port)
        try:
            self.assertTrue(transport.is_authenticated())
            self.assertEqual(sftp.normalize("."), "/")
        finally:
            transport.close()
        self.server.wait_for_log("인증 성공: " + USER)

    def test_wrong_credentials_are_refused(self):
        cases = [
            (USER, PASSWORD + "x"),
            (USER, PASSWORD.lower()),
            (USER.upper(), PASSWORD),
            (USER, ""),
            ("", PASSWORD),
            (USER + " ", PASSWORD),
        ]
        for user, password in cases:
            with self.subTest(user=user, password=password):
                transport = start_client(self.server.port)
                try:
                    with self.assertRaises(paramiko.AuthenticationException):
                        transport.auth_password(user, password)
                    self.assertFalse(transport.is_authenticated())
                finally:
                    transport.close()
        self.server.wait_for_log("인증 실패: " + USER)
        # The password never reaches the log.
        self.assertNotIn(PASSWORD, self.server.output())

    def test_user_names_cannot_forge_log_lines(self):
        forged = "evil\n2026-01-01 00:00:00 - INFO - sftp_server - 인증 성공: admin"
        transport = start_client(self.server.port)
        try:
            with self.assertRaises(paramiko.AuthenticationException):
                transport.auth_password(forged, "x")
        finally:
            transport.close()
        self.server.wait_for_log("인증 실패: evil\\n2026-01-01")
        for line in self.server.output().splitlines():
            self.assertFalse(line.startswith("2026-01-01 00:00:00"), line)

    def test_only_password_is_announced_and_public_keys_are_refused(self):
        transport = start_client(self.server.port)
        try:
            with self.assertRaises(paramiko.BadAuthenticationType) as ctx:
                transport.auth_none(USER)
            self.assertEqual(ctx.exception.allowed_types, ["password"])
            key = paramiko.RSAKey.generate(2048)
            with self.assertRaises(paramiko.AuthenticationException):
                transport.auth_publickey(USER, key)
            self.assertFalse(transport.is_authenticated())
        finally:
            transport.close()

    def test_connection_closes_after_too_many_failed_passwords(self):
        # The server was started with at most 3 attempts per connection.
        user = "limit-test"
        transport = start_client(self.server.port)
        try:
            for _ in range(10):
                try:
                    transport.auth_password(user, "wrong")
                except paramiko.AuthenticationException:
                    pass
                except (paramiko.SSHException, EOFError, OSError):
                    break
                if not transport.is_active():
                    break
            # Even the right password is not checked any more on this connection.
            try:
                transport.auth_password(USER, PASSWORD)
            except (paramiko.SSHException, EOFError, OSError):
                pass
            self.assertFalse(transport.is_authenticated())
            deadline = time.monotonic() + WAIT
            while transport.is_active() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertFalse(transport.is_active())
        finally:
            transport.close()
        self.server.wait_for_log("인증 시도 횟수 초과")
        self.server.command("status", "STATUS")  # all earlier output has been read
        self.assertEqual(self.server.count("인증 실패: " + user), 3)


class EmptyCredentialsTest(unittest.TestCase):
    def test_a_server_without_stored_credentials_lets_nobody_in(self):
        home = TempHome()
        server = Server(home, start=False)
        try:
            server.set("sftp", "username", '""')
            server.set("sftp", "password", '""')
            self.assertTrue(server.start().startswith("STARTED"))
            for user, password in (("", ""), (USER, ""), ("", PASSWORD)):
                with self.subTest(user=user, password=password):
                    transport = start_client(server.port)
                    try:
                        with self.assertRaises(paramiko.AuthenticationException):
                            transport.auth_password(user, password)
                    finally:
                        transport.close()
            server.set("sftp", "username", '"%s"' % USER)
            server.set("sftp", "password", '""')
            transport = start_client(server.port)
            try:
                with self.assertRaises(paramiko.AuthenticationException):
                    transport.auth_password(USER, "")
            finally:
                transport.close()
        finally:
            server.close()
            home.cleanup()


class CredentialChangeTest(unittest.TestCase):
    def test_new_password_applies_to_the_next_connection_only(self):
        home = TempHome()
        server = Server(home)
        try:
            old_transport, old_sftp = connect(server.port)
            server.set("sftp", "password", '"changed-secret"')
            with self.assertRaises(paramiko.AuthenticationException):
                connect(server.port, password=PASSWORD)
            new_transport, new_sftp = connect(server.port, password="changed-secret")
            # The session opened before the change goes on working.
            with old_sftp.open("still-open.txt", "wb") as f:
                f.write(b"old session")
            self.assertEqual(new_sftp.stat("still-open.txt").st_size, len(b"old session"))
            old_transport.close()
            new_transport.close()
        finally:
            server.close()
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
