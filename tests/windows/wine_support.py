"""What the wine tests of the Windows program share: a free loopback port,
the program's settings file in a wine prefix, a test case with a wine prefix
of its own, and a started program whose output is read as it comes."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest


# The suite's port picker: a port free on every address, from below the range
# of outgoing connections (a wine program binds its port seconds after the
# pick, and its listener, without SO_REUSEADDR, meets every socket that has
# the port on any address).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from apphelper import free_port  # noqa: E402,F401


def settings_file(wine_prefix):
    """The path of the user's settings.json in `wine_prefix` (wine gives the
    program its LOCALAPPDATA there); its folder is made when missing."""
    user = os.environ.get("USER") or "root"
    folder = os.path.join(wine_prefix, "drive_c", "users", user, "AppData", "Local", "OrvalisScanUtility")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, "settings.json")


def write_ftp_settings(path, port, folder, last_state, **general):
    """Writes the settings file `path`: the FTP server serves `folder` (a
    folder of this machine, seen by the program through drive Z:) on `port`
    to bob, with its run state `last_state`; `general` adds to its section."""
    with open(path, "w", encoding="utf-8") as fh:
        json.dump({"ftp": {"enabled": True, "port": port, "folder": "Z:" + folder.replace("/", "\\"),
                           "username": "bob", "password": "s3cret-pw", "allow_anonymous": False,
                           "last_state": last_state},
                   "general": {"autostart": False, **general}}, fh)


def ftp_last_state(path):
    """The FTP server's run state in the settings file `path`."""
    with open(path, encoding="utf-8") as fh:
        return json.load(fh)["ftp"]["last_state"]


class WinePrefixCase(unittest.TestCase):
    """A test with a wine prefix of its own: set_up_prefix() makes a
    temporary folder (self.tmp, removed at the end) with the prefix
    (self.prefix) and a HOME in it, and self.env, which runs wine there."""

    def set_up_prefix(self, tools, temp_prefix, dll_overrides=""):
        """`tools` names the programs wine, wineserver and wineboot (the test's
        command line); `dll_overrides` adds to the overrides of every prefix."""
        self.tools = tools
        self.tmp = tempfile.mkdtemp(prefix=temp_prefix)
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.prefix = os.path.join(self.tmp, "prefix")
        overrides = "winemenubuilder.exe=d;mscoree=;mshtml=" + (";" + dll_overrides if dll_overrides else "")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, HOME=os.path.join(self.tmp, "home"),
                        WINEDLLOVERRIDES=overrides, WINEDEBUG="-all")
        self.env.pop("WINEPATH", None)
        os.makedirs(self.env["HOME"])
        self.addCleanup(self.end_wine)
        # A new prefix's first boot now and then fails (exit status 1) while
        # other prefixes boot beside it on a loaded machine: that is wine's
        # set-up, not the program under test, so it gets one more try from
        # an empty prefix before the test gives up.
        for attempt in (1, 2):
            # One wineserver for the whole test; its own output off the test's.
            subprocess.run([tools.wineserver, "-p60"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
            boot = self.wine([tools.wineboot, "-i"], wine=False, check=False)
            if boot.returncode == 0:
                break
            if attempt == 2:
                raise AssertionError("wineboot -i failed twice in a new prefix (exit status %d):\n%s" %
                                     (boot.returncode, boot.stderr.decode("utf-8", "replace")[-4000:]))
            self.end_wine()
            shutil.rmtree(self.prefix, True)

    def end_wine(self):
        subprocess.run([self.tools.wineserver, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        subprocess.run([self.tools.wineserver, "-w"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False, timeout=60)

    def wine(self, argv, wine=True, check=True):
        """Runs `argv` in the prefix (through wine unless `wine` is false) and
        waits for it, its output collected."""
        argv = ([self.tools.wine] if wine else []) + argv
        return subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=300,
                              check=check)


def wine_backtraces(launcher, executable, env=None):
    """The stack of every thread of the wine session's processes named
    `executable`, as winedbg (run through `launcher`) shows them: what a
    program that does not end is waiting for."""
    try:
        shown = subprocess.run([launcher, "winedbg", "--command", "bt all"], capture_output=True, text=True,
                               errors="replace", env=env, timeout=120).stdout
    except subprocess.TimeoutExpired:
        return "(winedbg gave no backtraces within 120 s)"
    kept, keep = [], False
    for line in shown.splitlines():
        if line.startswith("Backtracing for thread"):
            keep = executable.lower() in line.lower()
        if keep and (line.startswith(("Backtrac", "=>")) or line[:1] == " "):
            kept.append(line)
    return "\n".join(kept) or f"(no thread of {executable} in the wine session)"


class Started:
    """A program started under wine, its output (standard output and error)
    gathered line by line on a thread of its own. `argv` starts with wine (or
    the test launcher) and the program."""

    def __init__(self, argv, **popen_args):
        self.argv, self.env = argv, popen_args.get("env")
        self.lines = []
        self.changed = threading.Condition()
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, **popen_args)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.changed:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self.changed.notify_all()
        with self.changed:
            self.lines.append(None)  # the end of the output
            self.changed.notify_all()

    def wait_for(self, text, limit=120):
        """True once a line holds `text`; false when the output ends first."""
        def found():
            return any(line is not None and text in line for line in self.lines)

        with self.changed:
            self.changed.wait_for(lambda: found() or None in self.lines, limit)
            return found()

    def exit_code(self, limit=120):
        """The program's exit code once it has ended; an AssertionError with
        its output and its threads' stacks when it is still running after
        `limit` seconds."""
        try:
            return self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            stacks = wine_backtraces(self.argv[0], os.path.basename(self.argv[1]), self.env)
            raise AssertionError("still running after %d s:\n%s\nits threads:\n%s"
                                 % (limit, self.output(), stacks)) from None

    def output(self):
        """Everything read so far. (The output may stay open after the
        program has ended: a wine service started with it holds it.)"""
        with self.changed:
            return "\n".join(line for line in self.lines if line is not None)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=60)
        if not self.reader.is_alive():
            self.proc.stdout.close()
