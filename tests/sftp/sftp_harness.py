"""Shared pieces of the SFTP server tests: a private temporary HOME, the
test server process (sftp_testserver) and client helpers for paramiko,
OpenSSH sftp and curl. Everything runs on 127.0.0.1 with ephemeral ports."""

import hashlib
import os
import queue
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import paramiko

TESTSERVER = os.environ.get("SFTP_TESTSERVER", "")
# The server is the Windows build, run by wine: it sees this machine's
# folders under drive Z: (its paths are Windows paths there) and has neither
# POSIX modes nor symbolic links of this machine's kind.
UNDER_WINE = os.environ.get("SFTP_UNDER_WINE") == "1"
USER = "scanner"
PASSWORD = "Scan-Pa55word!"
WAIT = 60  # upper bound for any wait on the server; never a measured time


def posix_only(reason):
    """Marks a case that only makes sense on a POSIX server, with why."""
    return unittest.skipIf(UNDER_WINE, "POSIX only: " + reason)


def server_path(path):
    """A path of this machine as the server names it: under wine a Z: path
    with backslashes."""
    if UNDER_WINE:
        return "Z:" + path.replace("/", "\\")
    return path


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def write_random_file(path, size):
    """Writes `size` random bytes and returns their sha256."""
    h = hashlib.sha256()
    with open(path, "wb") as f:
        left = size
        while left > 0:
            chunk = os.urandom(min(left, 1 << 20))
            f.write(chunk)
            h.update(chunk)
            left -= len(chunk)
    return h.hexdigest()


class TempHome:
    """A temporary HOME with every per-user and machine folder inside it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="orvalis-sftp-")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        self.env.update(
            HOME=self.root,
            XDG_CONFIG_HOME=os.path.join(self.root, "config"),
            XDG_DATA_HOME=os.path.join(self.root, "data"),
            XDG_STATE_HOME=os.path.join(self.root, "state"),
            APPDATA=os.path.join(self.root, "appdata"),
            PROGRAMDATA=os.path.join(self.root, "programdata"),
        )
        for k in ("DISPLAY", "SSH_AUTH_SOCK", "SSH_AGENT_PID"):
            self.env.pop(k, None)
        if UNDER_WINE:
            # Wine sets the per-user folders from its own prefix, shared by
            # every test; the test server takes them from these instead. The
            # settings land where XDG_CONFIG_HOME puts them on Linux.
            self.env.update(
                ORVALIS_TEST_LOCALAPPDATA=server_path(self.env["XDG_CONFIG_HOME"]),
                ORVALIS_TEST_APPDATA=server_path(self.env["APPDATA"]),
                ORVALIS_TEST_PROGRAMDATA=server_path(self.env["PROGRAMDATA"]),
                ORVALIS_TEST_USERPROFILE=server_path(self.root),
            )

    @property
    def settings_file(self):
        return os.path.join(self.root, "config", "OrvalisScanUtility", "settings.json")

    @property
    def host_key_file(self):
        return os.path.join(self.root, "appdata", "OrvalisScanUtility", "sftp_host_key.pem")

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Server:
    """One sftp_testserver process, driven through its standard input."""

    def __init__(self, home, folder=None, args=(), start=True):
        if not TESTSERVER:
            raise unittest.SkipTest("SFTP_TESTSERVER not set")
        self.home = home
        self.folder = folder or os.path.join(home.root, "recv")
        cmd = [TESTSERVER, "--folder", server_path(self.folder), "--username", USER, "--password", PASSWORD,
               "--settings-exe-dir", server_path(home.root)] + list(args)
        if not start:
            cmd.append("--no-start")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=home.env, cwd=home.root, text=True, encoding="utf-8", errors="replace",
                                     bufsize=1)
        self._lock = threading.Lock()
        self._lines = []
        self._replies = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.port = None
        if start:
            reply = self.expect("STARTED", "START_FAILED")
            if not reply.startswith("STARTED"):
                raise AssertionError("server did not start:\n" + self.output())
            self.port = int(reply.split()[1])

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            with self._lock:
                self._lines.append(line)
            if line.startswith("@@ "):
                self._replies.put(line[3:])

    def shown(self, *parts):
        """How the server writes the path of `parts` inside its receive
        folder in its log and replies."""
        return server_path(os.path.join(self.folder, *parts))

    def output(self):
        with self._lock:
            return "\n".join(self._lines)

    def count(self, text):
        with self._lock:
            return sum(1 for line in self._lines if text in line)

    def expect(self, *prefixes, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no reply %s from the server:\n%s" % (prefixes, self.output()))
            try:
                reply = self._replies.get(timeout=left)
            except queue.Empty:
                continue
            if reply.startswith(prefixes):
                return reply

    def command(self, text, *expect):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return self.expect(*expect)

    def start(self):
        reply = self.command("start", "STARTED", "START_FAILED")
        if reply.startswith("STARTED"):
            self.port = int(reply.split()[1])
        return reply

    def stop(self):
        return self.command("stop", "STOPPED") == "STOPPED 1"

    def set(self, section, key, json_value):
        self.command("set %s %s %s" % (section, key, json_value), "OK")

    def wait_for_log(self, text, count=1, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while self.count(text) < count:
            if time.monotonic() > deadline:
                raise AssertionError("log line %r not seen:\n%s" % (text, self.output()))
            time.sleep(0.05)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(timeout=5)
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except (OSError, ValueError):
                pass


class SharedServerCase(unittest.TestCase):
    """Test cases that share one server in a private HOME; `server_args` are
    the server's extra options."""

    server_args = ()

    @classmethod
    def setUpClass(cls):
        cls.home = TempHome()
        cls.server = Server(cls.home, args=cls.server_args)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.home.cleanup()


def connect(port, username=USER, password=PASSWORD, source=None, **transport_args):
    """An authenticated paramiko transport and its SFTP client (from the
    loopback address `source` when given)."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT,
                                    source_address=(source, 0) if source else None)
    transport = paramiko.Transport(sock, **transport_args)
    transport.banner_timeout = WAIT
    try:
        transport.connect(username=username, password=password)
    except BaseException:
        transport.close()
        raise
    return transport, paramiko.SFTPClient.from_transport(transport)


def start_client(port, source=None, **transport_args):
    """A paramiko transport after the key exchange, not yet authenticated."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT,
                                    source_address=(source, 0) if source else None)
    transport = paramiko.Transport(sock, **transport_args)
    transport.banner_timeout = WAIT
    transport.start_client(timeout=WAIT)
    return transport


class OpenSSH:
    """OpenSSH's sftp client in batch mode, the password given by an askpass
    script (no terminal is needed)."""

    def __init__(self, home, port, password=PASSWORD):
        self.home = home
        self.port = port
        self.askpass = os.path.join(home.root, "askpass.sh")
        with open(self.askpass, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' '" + password.replace("'", "'\\''") + "'\n")
        os.chmod(self.askpass, 0o700)

    def run(self, commands, extra=(), check=True):
        batch = os.path.join(self.home.root, "batch.txt")
        with open(batch, "w") as f:
            f.write("\n".join(commands) + "\n")
        env = dict(self.home.env, SSH_ASKPASS=self.askpass, SSH_ASKPASS_REQUIRE="force", DISPLAY=":0")
        cmd = ["sftp", "-o", "BatchMode=no", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
               "-o", "GlobalKnownHostsFile=/dev/null", "-o", "PreferredAuthentications=password",
               "-o", "PubkeyAuthentication=no", "-o", "NumberOfPasswordPrompts=1", "-F", "/dev/null",
               "-P", str(self.port)] + list(extra) + ["-b", batch, "%s@127.0.0.1" % USER]
        result = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=600)
        if check and result.returncode != 0:
            raise AssertionError("sftp failed (%d):\n%s\n%s" % (result.returncode, result.stdout, result.stderr))
        return result
