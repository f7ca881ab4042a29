"""Helpers for black-box tests that run the real program.

Each test gets a private folder that serves as HOME, every XDG folder,
APPDATA, PROGRAMDATA and TMPDIR, so runs never see each other (the single
instance guard is keyed on the temporary folder too)."""

import os
import queue
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time



def free_port():
    """A TCP port free on every IPv4 address a moment ago, from below the
    kernel's range for outgoing connections: the suite's many client
    connections keep that range busy, so a port bind(0) handed out can be
    taken again before the program binds it."""
    for _ in range(500):
        port = random.randint(20000, 32000)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                continue
            return port
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]


class TempEnv:
    def __init__(self, owner_uid=None, owner_gid=None):
        self.root = tempfile.mkdtemp(prefix="orvalis-app-")
        os.chmod(self.root, 0o755)
        self.home = os.path.join(self.root, "home")
        self.tmp = os.path.join(self.root, "tmp")
        self.runtime = os.path.join(self.root, "run")
        for d in (self.home, self.tmp, self.runtime):
            os.makedirs(d)
        os.chmod(self.runtime, 0o700)
        if owner_uid is not None:
            for d in (self.home, self.tmp, self.runtime):
                os.chown(d, owner_uid, owner_gid)

    def environ(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("XDG_") and k not in ("APPDATA", "PROGRAMDATA", "DISPLAY", "WAYLAND_DISPLAY")}
        env.update(
            HOME=self.home,
            TMPDIR=self.tmp,
            XDG_RUNTIME_DIR=self.runtime,
            XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
            XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
            XDG_STATE_HOME=os.path.join(self.home, ".local", "state"),
            QT_QPA_PLATFORM="offscreen",
            LANG="C.UTF-8",
        )
        env.update(extra)
        return env

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    """A running instance whose standard output is collected line by line."""

    def __init__(self, argv, env, cwd=None):
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = []
        self._queue = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", errors="replace").rstrip("\n")
            self.lines.append(line)
            self._queue.put(line)
        self._queue.put(None)

    def wait_for(self, text, timeout=30):
        """Waits until a line containing `text` appears; returns that line."""
        for line in list(self.lines):
            if text in line:
                return line
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no line with {text!r}; output:\n" + "\n".join(self.lines))
            try:
                line = self._queue.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError(f"process ended without {text!r}; output:\n" + "\n".join(self.lines))
            if text in line:
                return line

    def stop(self, sig=signal.SIGTERM, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        rc = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=5)
        self.proc.stdout.close()
        return rc

    def kill_and_release(self):
        """Kills the process and removes the System V segments it created.

        A killed instance leaves its single-instance segment behind; its key
        comes from a file's inode in the test's private temporary folder, and
        once that folder is gone a later file that happens to get the same
        inode would find the orphan and take it for a running instance."""
        self.stop(signal.SIGKILL)
        release_segments_of(self.proc.pid)

    def wait(self, timeout=30):
        rc = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=5)
        self.proc.stdout.close()
        return rc

    def output(self):
        return "\n".join(self.lines)


def _segments(pid):
    """Maps the shared-memory ids that `pid` created to their attach counts."""
    try:
        listing = subprocess.run(["ipcs", "-m", "-p"], capture_output=True, text=True, check=True).stdout
        attach = subprocess.run(["ipcs", "-m"], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    nattch = {}
    for line in attach.splitlines():
        fields = line.split()
        if len(fields) >= 6 and fields[1].isdigit():
            nattch[fields[1]] = fields[5]
    return {fields[0]: nattch.get(fields[0])
            for fields in (line.split() for line in listing.splitlines())
            if len(fields) >= 4 and fields[0].isdigit() and fields[2] == str(pid)}


def wait_segments_detached(pid, timeout=10):
    """Waits until no segment that `pid` created is still attached.

    A reaped process's address space can outlive it for a moment when
    something else still holds a reference to it, and until it goes the
    segment counts the dead process as attached: a new instance started in
    that window rightly takes it for a running one."""
    deadline = time.monotonic() + timeout
    while any(n != "0" for n in _segments(pid).values()) and time.monotonic() < deadline:
        time.sleep(0.05)


def release_segments_of(pid):
    """Removes shared-memory segments that `pid` created and nobody holds."""
    wait_segments_detached(pid)
    for shmid, nattch in _segments(pid).items():
        if nattch == "0":
            subprocess.run(["ipcrm", "-m", shmid], capture_output=True)
