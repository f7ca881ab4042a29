"""Memory per session: idle SFTP sessions hold little, and after twenty
concurrent sessions, each with an upload and a download, the server's
resident memory returns to where it was after its first session. The
resident memory is read from /proc: under wine that of wine's process, which
is the Windows server itself."""

import io
import os
import socket
import threading
import time
import unittest

import paramiko

from sftp_harness import PASSWORD, USER, WAIT, Server, TempHome, posix_only

MiB = 1024 * 1024


def resident_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS for process %d" % pid)


class SessionMemoryTest(unittest.TestCase):
    SESSIONS = 20  # as many as the server admits at once
    PER_ADDRESS = 8  # the server admits this many per client address
    UPLOAD = 4 * MiB
    TOLERANCE = 10 * MiB

    def setUp(self):
        if not os.path.exists("/proc/self/status"):
            self.skipTest("no /proc to read resident memory from")
        if os.environ.get("SFTP_INSTRUMENTED") == "1":
            self.skipTest("a sanitizer build's resident memory says nothing about the server")
        self.home = TempHome()
        self.addCleanup(self.home.cleanup)
        self.server = Server(self.home)
        self.addCleanup(self.server.close)
        self.pid = self.server.proc.pid
        self.data = os.urandom(self.UPLOAD)

    def open_session(self, index):
        """An SFTP session from a loopback address of its own (index 0 to
        SESSIONS - 1); returns the transport, the SFTP client and the
        client's "address:port" as the server logs it."""
        source = "127.0.0.%d" % (2 + index // self.PER_ADDRESS)
        for attempt in range(10):
            sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=WAIT,
                                            source_address=(source, 0))
            client = "%s:%d" % sock.getsockname()
            transport = paramiko.Transport(sock)
            transport.banner_timeout = WAIT
            try:
                transport.connect(username=USER, password=PASSWORD)
                return transport, paramiko.SFTPClient.from_transport(transport), client
            except (paramiko.SSHException, EOFError, OSError):
                # The slot of an ended session is given back just after its
                # last log line, so a session started at once may be refused.
                transport.close()
                if attempt == 9:
                    raise
                time.sleep(0.2)

    def wait_until_ended(self, clients):
        for client in clients:
            self.server.wait_for_log("클라이언트 연결 종료: " + client)

    def warm_up(self):
        """One session with an upload sets up what stays for the whole run
        (libssh, the crypto library, the first arenas); returns the resident
        memory after it ended, which the tests measure from."""
        transport, sftp, client = self.open_session(0)
        sftp.putfo(io.BytesIO(self.data), "warm-up.bin")
        transport.close()
        self.wait_until_ended([client])
        return resident_bytes(self.pid)

    def assert_near(self, baseline, what):
        """Bounded poll: the resident memory comes within TOLERANCE of the
        baseline."""
        deadline = time.monotonic() + 5
        now = resident_bytes(self.pid)
        while now > baseline + self.TOLERANCE and time.monotonic() < deadline:
            time.sleep(0.1)
            now = resident_bytes(self.pid)
        self.assertLessEqual(now, baseline + self.TOLERANCE, "resident memory %.1f MiB %s, %.1f MiB before"
                             % (now / MiB, what, baseline / MiB))

    @posix_only("under wine each session thread's stack holds about 1 MiB of resident zero pages (no frame of "
                "this program, libssh or OpenSSL is that large), which hides what the input buffers hold")
    def test_idle_sessions_do_not_hold_their_input_buffers(self):
        baseline = self.warm_up()
        sessions = [self.open_session(i) for i in range(self.SESSIONS)]
        try:
            for _, sftp, _ in sessions:
                self.assertEqual(sftp.normalize("."), "/")  # each session's SFTP loop runs
            self.assert_near(baseline, "with %d idle SFTP sessions" % self.SESSIONS)
        finally:
            for transport, _, _ in sessions:
                transport.close()
        self.wait_until_ended([client for _, _, client in sessions])

    def test_resident_memory_returns_after_concurrent_sessions_end(self):
        baseline = self.warm_up()
        barrier = threading.Barrier(self.SESSIONS)
        clients, errors = [], []

        def work(index):
            try:
                transport, sftp, client = self.open_session(index)
                try:
                    # Both directions: an upload fills the input buffers, a
                    # download the reply buffers.
                    sftp.putfo(io.BytesIO(self.data), "session%d.bin" % index)
                    back = io.BytesIO()
                    sftp.getfo("session%d.bin" % index, back)
                    if back.getvalue() != self.data:
                        errors.append("session %d: download differs" % index)
                    barrier.wait(timeout=WAIT)  # all sessions are open together
                finally:
                    transport.close()
                    clients.append(client)
            except Exception as e:  # reported below
                errors.append("session %d: %r" % (index, e))
                barrier.abort()

        threads = [threading.Thread(target=work, args=(i,)) for i in range(self.SESSIONS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.wait_until_ended(clients)
        for i in range(self.SESSIONS):
            self.assertEqual(os.path.getsize(os.path.join(self.server.folder, "session%d.bin" % i)), self.UPLOAD)
        self.assert_near(baseline, "after %d concurrent sessions ended" % self.SESSIONS)


if __name__ == "__main__":
    unittest.main()
