"""Runs ftp_engine_testserver for the Python tests.

Each server gets its own temporary folder (home, HOME, XDG_* and the like
inside it) and an ephemeral port on 127.0.0.1, so tests may run in parallel.
"""

import ftplib
import io
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import sys
import unittest
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from connection_flood import ConnectionFlood  # noqa: E402

# Sockets a failing test leaves open are closed by the cleanups; no noise.
warnings.simplefilter("ignore", ResourceWarning)

SERVER = os.environ.get("FTP_ENGINE_TESTSERVER", "")
HOST = "127.0.0.1"
# The server is the Windows build, run by wine: it sees this machine's
# folders under drive Z: and has neither POSIX modes, symbolic links nor
# signals of its own.
UNDER_WINE = os.environ.get("FTP_ENGINE_UNDER_WINE") == "1"
posix_only = unittest.skipIf(UNDER_WINE, "POSIX behaviour")
# The server is a sanitizer build, whose resident memory says nothing about
# what the server itself holds.
INSTRUMENTED = os.environ.get("FTP_ENGINE_INSTRUMENTED") == "1"


def _file_size_limit(size):
    """A child set-up that makes writes past `size` bytes fail with EFBIG, as
    a full disk would fail them, instead of raising SIGXFSZ."""
    if size is None:
        return None

    def limit():
        import resource
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


class TestServer:
    def __init__(self, *options, user="bob", password="s3cret-pw", anonymous=False, max_file_size=None):
        self.tmp = tempfile.mkdtemp(prefix="ftp_engine_test_")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        env = dict(os.environ)
        for var in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                    "APPDATA", "PROGRAMDATA"):
            env[var] = os.path.join(self.tmp, "env", var.lower())
        args = [SERVER, "--home", self.home, "--auth-delay-ms", "50"]
        if anonymous:
            args.append("--anonymous")
        if user:
            args += ["--user", user, "--password", password]
        args += list(options)
        self.user, self.password = user, password
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=env, preexec_fn=_file_size_limit(max_file_size))
        self.lines = []
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        # Under wine a start waits for the wine session, which a fresh
        # prefix and many tests starting programs together make slow.
        line = self.wait_for(lambda l: l.startswith("PORT "), timeout=120 if UNDER_WINE else 20)
        if line is None:
            self.stop()
            raise RuntimeError("test server did not start:\n" + self.output())
        self.port = int(line.split()[1])

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if UNDER_WINE:
                line = line.replace("Z:/", "/")
            with self._cond:
                self.lines.append(line)
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_for(self, predicate, timeout=30, start=0):
        """First output line (from line `start`) that satisfies predicate, or None."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines[start:]:
                    if predicate(line):
                        return line
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    return None
                self._cond.wait(min(remaining, 0.5))

    def data_threads(self):
        """The number of data-loop threads the server says are running."""
        with self._cond:
            start = len(self.lines)
        self.proc.stdin.write(b"data-threads\n")
        self.proc.stdin.flush()
        line = self.wait_for(lambda l: l.startswith("DATA_THREADS "), start=start)
        if line is None:
            raise RuntimeError("no DATA_THREADS answer:\n" + self.output())
        return int(line.split()[1])

    def os_threads(self):
        """Threads of the server process as the kernel counts them (Linux)."""
        return len(os.listdir("/proc/%d/task" % self.proc.pid))

    def hooks(self, name):
        prefix = "HOOK " + name + " "
        with self._cond:
            return [l[len(prefix):] for l in self.lines if l.startswith(prefix)]

    def wait_hooks(self, name, count, timeout=30):
        """The arguments of hook `name` once it ran at least `count` times."""
        prefix = "HOOK " + name + " "
        self.wait_for(lambda l: sum(1 for x in self.lines if x.startswith(prefix)) >= count, timeout)
        return self.hooks(name)

    def wait_hook(self, name, argument=None, timeout=30):
        prefix = "HOOK " + name + " "
        return self.wait_for(lambda l: l.startswith(prefix) and (argument is None or l[len(prefix):] == argument),
                             timeout)

    def output(self):
        with self._cond:
            return "\n".join(self.lines)

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def ftp(self, login=True, timeout=30, source=None):
        f = ftplib.FTP(timeout=timeout, encoding="utf-8")
        if source:
            f.connect(HOST, self.port, source_address=(source, 0))
        else:
            f.connect(HOST, self.port)
        if login:
            f.login(self.user, self.password)
        return f

    def url(self, path=""):
        return "ftp://%s:%s@%s:%d/%s" % (self.user, self.password, HOST, self.port, path)

    def terminate(self):
        """SIGTERM; returns the exit code once the process ended."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(timeout=5)
        shutil.rmtree(self.tmp, ignore_errors=True)


class EngineTestCase(unittest.TestCase):
    """Starts one server per test (options from server_options())."""

    server_args = ()
    server_kwargs = {}

    def setUp(self):
        if not SERVER:
            self.skipTest("FTP_ENGINE_TESTSERVER is not set")
        self.server = TestServer(*self.server_args, **self.server_kwargs)
        self.addCleanup(self.server.stop)

    def ftp(self, **kw):
        f = self.server.ftp(**kw)
        self.addCleanup(self._close, f)
        return f

    def raw(self, **kw):
        c = RawClient(self.server.port, **kw)
        self.addCleanup(c.close)
        return c

    @staticmethod
    def _close(f):
        try:
            f.close()
        except Exception:
            pass

    def write(self, name, data):
        path = self.server.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as fh:
            fh.write(data)
        return path

    def read(self, name):
        with open(self.server.path(name), "rb") as fh:
            return fh.read()

    def wait_receiving(self, f, name, count):
        """Asks STAT (answered during a transfer) until the server has
        received `count` bytes of the upload `name`."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            f.putcmd("STAT")
            if f"Receiving /{name}: {count} bytes" in f.getmultiline():
                return
        self.fail(f"the server never reported {count} bytes of {name}")

    def assertReply(self, expected_code, func, *args):
        """Runs an ftplib call and checks the code of its reply or error."""
        try:
            reply = func(*args)
        except ftplib.all_errors as e:
            reply = str(e)
        self.assertTrue(str(reply).startswith(str(expected_code)), "expected %s, got %r" % (expected_code, reply))
        return reply

    # A transfer starts on the server thread and moves to a data thread after
    # its first 256 KiB: sizes on either side of that point, and well past it.
    HAND_OVER_SIZES = (0, 1, (256 << 10) - 1, 256 << 10, (256 << 10) + 1, (256 << 10) + 131073, (3 << 20) + 7)

    def assertRoundTrips(self, f, make_data, sizes=HAND_OVER_SIZES):
        """Uploads and downloads each size through `f`: every byte must arrive
        once and in order, in both directions, and count as a whole file."""
        for size in sizes:
            with self.subTest(size=size):
                data = make_data(size)
                name = f"s{size}.bin"
                f.storbinary(f"STOR {name}", io.BytesIO(data), blocksize=65536)
                self.assertEqual(self.read(name), data)
                self.server.wait_hook("on_file_received", self.server.path(name))
                got = []
                f.retrbinary(f"RETR {name}", got.append)
                self.assertEqual(b"".join(got), data)
        self.assertEqual(self.server.hooks("on_incomplete_file_received"), [])


class RawClient:
    """A control connection spoken byte by byte, for what ftplib cannot send."""

    def __init__(self, port, timeout=30, source=None):
        import socket
        self.sock = socket.create_connection((HOST, port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        self.buf = b""

    def _line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed; pending %r" % self.buf)
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def reply(self):
        """A whole (multi-line) reply as text."""
        first = self._line()
        lines = [first]
        if len(first) > 3 and first[3:4] == b"-":
            code = first[:3]
            while True:
                line = self._line()
                lines.append(line)
                if line[:3] == code and line[3:4] == b" ":
                    break
        return b"\n".join(lines).decode("utf-8", "replace")

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.sock.sendall(data)

    def cmd(self, data):
        self.send(data + (b"\r\n" if isinstance(data, bytes) else "\r\n"))
        return self.reply()

    def closed_by_peer(self):
        """True when the server closed the connection (after any pending data)."""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return True
        except OSError:
            return True

    def close(self):
        self.sock.close()


class DataThreadBursts:
    """Bursts of parallel uploads, each held just past its hand-over to a data
    thread: the burst has one thread per upload; once idle they end (the
    process is back to the threads it had before the first burst), and the
    next burst starts them again and stores every byte. Mixed into an
    EngineTestCase whose server gets DATA_THREAD_ARGS; client() opens a
    logged-in session."""

    PARALLEL = 4
    DATA_THREAD_ARGS = ("--data-threads", str(PARALLEL), "--data-thread-idle-ms", "100")
    HELD = (256 << 10) + 65536  # past the hand-over
    SIZE = HELD + 300001

    def client(self):
        raise NotImplementedError

    def held_burst(self, label):
        uploads = []
        for i in range(self.PARALLEL):
            f = self.client()
            name = f"{label}-{i}.bin"
            data = os.urandom(self.SIZE)
            conn = f.transfercmd("STOR " + name)
            conn.sendall(data[: self.HELD])
            uploads.append((f, conn, name, data))
        for f, _, name, _ in uploads:
            self.wait_receiving(f, name, self.HELD)
        return uploads

    def finish(self, uploads):
        import ssl
        for f, conn, _, data in uploads:
            conn.sendall(data[self.HELD:])
            if isinstance(conn, ssl.SSLSocket):
                conn.unwrap()
            conn.close()
            self.assertTrue(f.voidresp().startswith("226"))
        for _, _, name, data in uploads:
            self.assertEqual(self.read(name), data, name)

    def wait_data_threads_ended(self, os_idle):
        deadline = time.monotonic() + 60
        while True:
            threads = self.server.data_threads()
            os_threads = None if os_idle is None else self.server.os_threads()
            if threads == 0 and os_threads == os_idle:
                return
            if time.monotonic() > deadline:
                self.fail(f"data threads still running: {threads} (process threads {os_threads}, idle {os_idle})")
            time.sleep(0.05)

    def test_idle_data_threads_end_and_the_next_burst_starts_them_again(self):
        # Counted once the test server has answered on standard input, so its
        # own threads have all started. Under wine the process also holds
        # wine's threads: the server's count only.
        self.assertEqual(self.server.data_threads(), 0)
        os_idle = None if UNDER_WINE else self.server.os_threads()
        for burst in ("first", "second"):
            with self.subTest(burst=burst):
                uploads = self.held_burst(burst)
                self.assertEqual(self.server.data_threads(), self.PARALLEL)
                if os_idle is not None:
                    self.assertEqual(self.server.os_threads(), os_idle + self.PARALLEL)
                self.finish(uploads)
                self.wait_data_threads_ended(os_idle)
        self.assertEqual(self.server.hooks("on_incomplete_file_received"), [])
        self.server.stop()
        self.assertEqual(self.server.proc.returncode, 0)
        self.assertIn("STOPPED", self.server.output())


class DataThreadChurn:
    """Data threads that end as soon as they are idle: a hand-over may then
    meet a thread that has just ended or just started again. Parallel uploads
    of sizes past the hand-over must all arrive whole. Mixed in like
    DataThreadBursts."""

    DATA_THREAD_ARGS = ("--data-threads", "3", "--data-thread-idle-ms", "0")
    SIZES = ((256 << 10) + 1, (256 << 10) + 131073, (1 << 20) + 3)
    ROUNDS = 6

    def client(self):
        raise NotImplementedError

    def test_uploads_arrive_whole_while_data_threads_end_whenever_idle(self):
        clients = [self.client() for _ in range(4)]
        failures = []

        def uploads(i, f):
            try:
                for r in range(self.ROUNDS):
                    data = os.urandom(self.SIZES[(i + r) % len(self.SIZES)])
                    name = f"churn-{i}-{r}.bin"
                    f.storbinary("STOR " + name, io.BytesIO(data), blocksize=65536)
                    if self.read(name) != data:
                        failures.append(name + " differs")
            except Exception as e:  # reported below, with the others
                failures.append(f"client {i}: {e!r}")

        workers = [threading.Thread(target=uploads, args=(i, f)) for i, f in enumerate(clients)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        self.assertEqual(failures, [])
        self.assertEqual(self.server.hooks("on_incomplete_file_received"), [])


class PlainLogins:
    """login_from() for the mixins below: a plain FTP client bound to `source`."""

    def login_from(self, source, password=None):
        f = self.server.ftp(login=False, source=source)
        try:
            f.login(self.server.user, self.server.password if password is None else password)
        except BaseException:
            f.close()
            raise
        self.addCleanup(self._close, f)
        return f


class FloodOfIdleConnections:
    """Two addresses keep every place of the server (10 in all, 5 per
    address) taken by connections that never log in, and open new ones as
    soon as any closes. A printer from a third address must still get in,
    soon: within PRINTER_BOUND, a bound on the function (it gets in while the
    flood lasts, where before it never did), not a measured speed. Mixed into
    an EngineTestCase whose server gets LIMIT_ARGS; login_from(source,
    password) returns a client logged in from `source` or raises."""

    LIMIT_ARGS = ("--max-conns", "10", "--max-per-ip", "5")
    PRINTER_BOUND = 30 if UNDER_WINE else 10
    DROPPED = "421 Too many connections; closing one that has not logged in."

    def test_a_printer_gets_in_while_two_addresses_keep_every_place_taken(self):
        # A session logged in before the flood keeps its place throughout.
        earlier = self.login_from("127.0.0.5")
        flood = ConnectionFlood(self.server.port, ["127.0.0.2", "127.0.0.3"], 5)
        self.addCleanup(flood.stop)
        flood.start()
        deadline = time.monotonic() + self.PRINTER_BOUND
        printer, tries = None, 0
        while printer is None and time.monotonic() < deadline:
            tries += 1
            try:
                printer = self.login_from("127.0.0.4")
            except (ftplib.error_temp, EOFError, OSError):
                time.sleep(0.2)
        self.assertIsNotNone(printer, f"the printer was kept out for {self.PRINTER_BOUND} s ({tries} tries)")
        printer.storbinary("STOR scan.pdf", io.BytesIO(b"%PDF-1.4 scan"))
        self.assertEqual(self.read("scan.pdf"), b"%PDF-1.4 scan")
        self.assertEqual(earlier.voidcmd("NOOP"), "200 NOOP ok.")
        self.assertEqual(printer.voidcmd("NOOP"), "200 NOOP ok.")
        # The flood lasted: its connections were closed (with a 421 once
        # greeted) and came back.
        self.assertGreater(flood.replaced, 0)
        if self.DROPPED:
            self.assertGreater(flood.said(self.DROPPED), 0)
        self.assertIsNotNone(self.server.wait_for(
            lambda l: "Server full (10 connections): closing 127.0.0." in l and "to make room for 127.0.0.4" in l))


class PenaltyPerAddress:
    """After three failed logins from 127.0.0.2 (the server gets
    PENALTY_ARGS: a 4 s penalty) its logins are refused even with the right
    password, while 127.0.0.3 gets in at once; once the penalty is over the
    right password from 127.0.0.2 gets in, and that success starts the
    address afresh. Mixed in like FloodOfIdleConnections."""

    PENALTY_ARGS = ("--penalty", "3:4000:8000")
    HELD_BACK = "Too many failed logins from your address; try again in"

    def failed_login_from(self, source, password):
        try:
            self.login_from(source, password)
        except ftplib.error_perm as e:
            return str(e)
        self.fail(f"{source} logged in with {password!r}")

    def test_repeated_failures_hold_one_address_back_and_no_other(self):
        for _ in range(3):
            self.assertTrue(self.failed_login_from("127.0.0.2", "wrong").startswith("530 Authentication failed."))
        self.assertEqual(self.server.hooks("login_penalty"), ["127.0.0.2 4000"])
        self.assertIn(self.HELD_BACK, self.failed_login_from("127.0.0.2", self.server.password))
        # Another address with the right password is not held back.
        self.login_from("127.0.0.3").quit()
        self.assertIn(self.HELD_BACK, self.failed_login_from("127.0.0.2", self.server.password))
        # After the penalty the right password gets in; the tries during the
        # penalty neither extended it nor started another.
        deadline = time.monotonic() + 60
        while True:
            try:
                self.login_from("127.0.0.2").quit()
                break
            except ftplib.error_perm as e:
                self.assertIn(self.HELD_BACK, str(e))
                self.assertLess(time.monotonic(), deadline, "the penalty never ended")
                time.sleep(0.25)
        self.assertEqual(self.server.hooks("login_penalty"), ["127.0.0.2 4000"])
        self.assertEqual(self.server.output().count("Too many failed logins from 127.0.0.2: its logins are refused"),
                         1)
        # The success started the address afresh: a failure is an ordinary one.
        self.assertTrue(self.failed_login_from("127.0.0.2", "wrong").startswith("530 Authentication failed."))
        self.login_from("127.0.0.2").quit()
