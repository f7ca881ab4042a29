#!/usr/bin/env python3
"""Upload benchmark: this program's FTP/FTPS server against vsftpd (and
pyftpdlib for plain FTP), all on loopback ports below the range for outgoing
connections, storing into folders on a disk-backed filesystem. vsftpd runs
in two set-ups: anonymous uploads with vsftpd running as the launching user
("vsftpd"), and, when the bench runs as root, local users checked through
PAM as vsftpd is usually installed ("vsftpd-pam": a temporary local account
with a password, removed again at the end; each session then runs in
processes of its own as that user).

Without --tls a floor server takes part in the one-session small-file
workload: bench/floor_ftp_server.c, the least an FTP server can do (fixed
replies, no log, the file written straight under its name), which shows
what the client, the kernel and loopback cost on the machine.

Workloads, each run three times with the servers interleaved (their order
rotating from run to run):
  single  one 1 GiB upload with curl
  para8   eight parallel 128 MiB uploads with curl
  para8f  the same from eight Python ftplib processes (no curl stall)
  small   500 files of 200 KB over one connection (Python ftplib, which
          offers no TLS session on its data connections: with --tls every
          file costs the server a full handshake)
  smallr  the same, from a client that offers the control connection's TLS
          session on every data connection (as lftp and curl do), which a
          server may resume; without --tls the same as small
  conn8   eight Python clients at once, 25 such files each, every file over
          a connection of its own with full TLS handshakes (no session
          resumption, as many printers): the cost of connection set-up;
          implicit FTPS with this program, AUTH TLS with vsftpd

For every server: throughput (MB/s or files/s), CPU seconds per GiB received
(the server's process tree, children included), peak and idle RSS, the time
from start to listening, and curl's set-up time (connect, login, TLS, the
data connection). Every received file's size and checksum are verified.

The curl figures are taken over the data phase (curl's time_pretransfer to
time_total, the 226 included; for the parallel uploads the time during which
at least one of them is in that phase), and the set-up is reported on its
own (the median over every curl run). Debian's curl 7.88 at random waits
0.2-1 s before opening a data connection when the passive reply comes back
within microseconds (this program holds such replies back a fraction of a
millisecond for that reason; other servers may not), and a server that accepts implicit and explicit FTPS on one
port greets an explicit client only after a short wait for a ClientHello;
either would otherwise swamp the transfer figure.

For the small-file workloads the clients' own CPU time per file is
reported too, with the ceiling it sets: the ratio to each peer that a
server taking no time at all would reach with the same client.

The CPU column is the server's CPU seconds per GiB on the 1 GiB upload; the
spread lines give it for the eight parallel Python uploads too. Usage:

  bench/ftp_bench.py --exe build/OrvalisScanUtility [--baseline OTHER_BUILD] [--tls]
                     [--runs 3] [--quick]
                     [--workloads single,para8,para8f,small,smallr,conn8]
"""

import argparse
import ftplib
import hashlib
import io
import json
import multiprocessing
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

# The servers' ports come from the test suite's picker: below the kernel's
# range for outgoing connections, so that no client connection of the run
# can take a port between its pick and the server's bind.
sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from apphelper import free_port  # noqa: E402

CLK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def wait_listening(port, timeout=30, proc=None, output=None):
    """Waits for a listener on the port; a server process that has already
    ended fails the wait at once, with the end of what it printed."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if proc is not None and proc.poll() is not None:
                raise RuntimeError(f"server ended with {proc.returncode} before listening on {port}"
                                   + printed_tail(output))
            time.sleep(0.005)
    raise RuntimeError(f"nothing listens on {port}" + printed_tail(output))


def printed_tail(path, limit=2000):
    if not path:
        return ""
    try:
        with open(path, "rb") as f:
            text = f.read()[-limit:].decode("utf-8", "replace").strip()
    except OSError:
        return ""
    return f"; its output ends:\n{text}" if text else "; it printed nothing"


def tree_pids(root):
    """The pid and all its descendants."""
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(d))
        except OSError:
            pass
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def cpu_seconds(pid):
    """utime+stime of every live process in the tree plus what each of them
    has reaped from its own children: a process that ended while another
    still runs (a vsftpd session's unprivileged child under its privileged
    parent) is counted in its parent, not lost."""
    total = 0
    for p in tree_pids(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12]) + int(fields[13]) + int(fields[14])
    return total / CLK


def rss_bytes(pid):
    total = 0
    for p in tree_pids(pid):
        try:
            with open(f"/proc/{p}/statm") as f:
                total += int(f.read().split()[1]) * PAGE
        except OSError:
            pass
    return total


class RssSampler:
    """The peak resident memory of a server's process tree, sampled every
    50 ms from a process of its own: a thread of the benchmark would take
    the interpreter lock from the Python clients that run in it (walking
    /proc takes milliseconds), and so slow them down at random, some
    servers' runs far more than others'."""

    def __init__(self, pid):
        ctx = multiprocessing.get_context("fork")
        self.pid, self.peak, self.stop_flag = pid, 0, ctx.Event()
        self._peak = ctx.Value("q", 0)
        self._proc = ctx.Process(target=self._sample, daemon=True)

    def _sample(self):
        while not self.stop_flag.is_set():
            self._peak.value = max(self._peak.value, rss_bytes(self.pid))
            self.stop_flag.wait(0.05)

    def start(self):
        self._proc.start()

    def join(self):
        self._proc.join()
        self.peak = self._peak.value


# The peers' passive ports lie below the range for outgoing connections
# too (and below the picker's), each server with a range of its own:
# vsftpd 8000-10999, vsftpd-pam 11000-13999, pyftpdlib 14000-19999,
# the floor server 20000-20999.
class Server:
    name = "?"
    workloads = None  # the workloads it takes part in; None: all

    def __init__(self, work, tls):
        self.work, self.tls = work, tls
        self.root = os.path.join(work, self.name + "-root")
        self.upload_dir = self.root
        os.makedirs(self.root, exist_ok=True)
        self.port = free_port()
        self.user, self.password = "bench", "bench-pass"
        self.setup_times = []

    def start(self):
        t0 = time.monotonic()
        self.proc = self.spawn()
        wait_listening(self.port, proc=self.proc, output=self.output)
        self.startup = time.monotonic() - t0
        time.sleep(0.3)
        self.idle_rss = rss_bytes(self.proc.pid)

    def launch(self, args, **kwargs):
        """Starts the server with its output kept in the work folder, for the
        message when it does not come up."""
        self.output = os.path.join(self.work, self.name + ".out")
        with open(self.output, "ab") as out:
            return subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, **kwargs)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def clear(self):
        for entry in os.listdir(self.upload_dir):
            p = os.path.join(self.upload_dir, entry)
            shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)


class Ours(Server):
    name = "orvalis"

    def __init__(self, work, tls, exe):
        self.exe = exe
        super().__init__(work, tls)

    def spawn(self):
        home = os.path.join(self.work, self.name + "-home")
        cfg = os.path.join(home, ".config", "OrvalisScanUtility")
        os.makedirs(cfg, exist_ok=True)
        section = "ftps" if self.tls else "ftp"
        with open(os.path.join(cfg, "settings.json"), "w") as f:
            json.dump({section: {"port": self.port, "folder": self.root, "username": self.user,
                                 "password": self.password}}, f)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"), PROGRAMDATA=os.path.join(home, "pd"),
                   XDG_DESKTOP_DIR=os.path.join(home, "Desktop"))
        return self.launch([self.exe, "--headless", "--server", section], env=env)


class Baseline(Ours):
    """An earlier build of this program (--baseline), interleaved with the
    others in the same run: a change measured against what it replaces
    under the same load."""
    name = "baseline"


class Vsftpd(Server):
    name = "vsftpd"

    def spawn(self):
        # Anonymous uploads into a sub-folder, vsftpd running as the launching
        # user so that no system account or privilege separation is involved.
        self.upload_dir = os.path.join(self.root, "in")
        os.makedirs(self.upload_dir, exist_ok=True)
        conf = os.path.join(self.work, "vsftpd.conf")
        lines = [
            "listen=YES", f"listen_port={self.port}", "background=NO",
            "run_as_launching_user=YES", "anonymous_enable=YES", "no_anon_password=YES",
            "anon_upload_enable=YES", "anon_mkdir_write_enable=YES", "anon_other_write_enable=YES",
            "write_enable=YES", f"anon_root={self.root}", "local_enable=NO", "seccomp_sandbox=NO",
            "pasv_min_port=8000", "pasv_max_port=10999", "max_clients=100", "max_per_ip=50",
            "xferlog_enable=NO", "use_localtime=NO", "anon_umask=022",
        ]
        if self.tls:
            lines += ["ssl_enable=YES", f"rsa_cert_file={vsftpd_certificate(self.work)}", "allow_anon_ssl=YES",
                      "force_anon_logins_ssl=YES", "force_anon_data_ssl=YES", "require_ssl_reuse=NO",
                      "ssl_tlsv1=YES", "ssl_sslv2=NO", "ssl_sslv3=NO"]
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.user, self.password = "anonymous", "x@y"
        return self.launch(["/usr/sbin/vsftpd", conf])


class VsftpdPam(Server):
    """vsftpd as it is usually installed: local users checked through PAM,
    each session in processes of its own running as that user. A temporary
    local account with a password is made for the run and removed after it."""
    name = "vsftpd-pam"

    def spawn(self):
        self.user = f"orvbench{os.getpid()}"
        self.password = "bench-" + hashlib.sha256(os.urandom(16)).hexdigest()[:16]
        subprocess.run(["useradd", "--no-create-home", "--home-dir", self.root, "--shell", "/bin/sh",
                        "--user-group", self.user], check=True)
        subprocess.run(["chpasswd"], input=f"{self.user}:{self.password}\n", text=True, check=True)
        self.made_user = True
        shutil.chown(self.root, self.user, self.user)
        os.chmod(self.work, 0o755)  # the user must reach its folder
        conf = os.path.join(self.work, "vsftpd-pam.conf")
        lines = [
            "listen=YES", f"listen_port={self.port}", "background=NO",
            "anonymous_enable=NO", "local_enable=YES", "write_enable=YES", "local_umask=022",
            "pam_service_name=vsftpd", f"local_root={self.root}", "seccomp_sandbox=NO",
            "secure_chroot_dir=/var/run/vsftpd/empty",
            "pasv_min_port=11000", "pasv_max_port=13999", "max_clients=100", "max_per_ip=50",
            "xferlog_enable=NO", "use_localtime=NO",
        ]
        if self.tls:
            lines += ["ssl_enable=YES", f"rsa_cert_file={vsftpd_certificate(self.work)}",
                      "force_local_logins_ssl=YES", "force_local_data_ssl=YES", "require_ssl_reuse=NO",
                      "ssl_tlsv1=YES", "ssl_sslv2=NO", "ssl_sslv3=NO"]
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        return self.launch(["/usr/sbin/vsftpd", conf])

    def stop(self):
        super().stop()
        self.remove_user()

    def remove_user(self):
        if getattr(self, "made_user", False):
            subprocess.run(["userdel", self.user], check=False)
            self.made_user = False


def vsftpd_certificate(work):
    cert = os.path.join(work, "vsftpd.pem")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-keyout", cert, "-out", cert],
                       check=True, capture_output=True)
    return cert


class Floor(Server):
    """The least an FTP server can do (bench/floor_ftp_server.c: blocking,
    fixed replies, the file written straight under its name, no log): what
    the client, the kernel and loopback cost here. One session at a time,
    so it takes part in the one-session workload only."""
    name = "floor"
    workloads = {"small"}

    def spawn(self):
        exe = os.path.join(self.work, "floor_ftp_server")
        if not os.path.exists(exe):
            source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "floor_ftp_server.c")
            subprocess.run(["cc", "-O2", "-o", exe, source], check=True)
        return self.launch([exe, str(self.port), self.root, "20000", "20999"])


class Pyftpdlib(Server):
    name = "pyftpdlib"

    def spawn(self):
        self.user, self.password = "anonymous", "x@y"
        return self.launch(["/usr/bin/python3", "-m", "pyftpdlib", "-p", str(self.port),
                            "-w", "-d", self.root, "-r", "14000-19999"])


def make_file(path, size, seed):
    block = hashlib.sha256(seed.encode()).digest() * 32768  # 1 MiB
    h = hashlib.sha256()
    with open(path, "wb") as f:
        left = size
        while left:
            chunk = block[: min(len(block), left)]
            f.write(chunk)
            h.update(chunk)
            left -= len(chunk)
    return h.hexdigest()


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def curl_upload(server, src, name, source="127.0.0.1"):
    """Uploads with curl; returns (set-up start, data start, end) as
    monotonic times: the data phase runs from curl's time_pretransfer to its
    time_total."""
    scheme = "ftp"
    # Each parallel client comes from its own loopback address, as separate
    # printers would, so per-address connection limits do not interfere.
    args = ["curl", "-s", "-S", "--max-time", "600", "--interface", source,
            "--user", f"{server.user}:{server.password}", "-T", src,
            "-w", "%{time_pretransfer} %{time_total}"]
    if server.tls:
        args += ["-k", "--ssl-reqd"]
    sub = "in/" if isinstance(server, Vsftpd) else ""
    args.append(f"{scheme}://127.0.0.1:{server.port}/{sub}{name}")
    t0 = time.monotonic()
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()
    pretransfer, total = float(out[-2]), float(out[-1])
    return t0, t0 + pretransfer, t0 + total


def run_single(server, files):
    start, data_start, end = curl_upload(server, files["single"][0], "single.bin")
    server.setup_times.append(data_start - start)
    return end - data_start, [("single.bin",) + files["single"][1:]]


def run_para8(server, files):
    phases = [None] * 8

    def one(i):
        phases[i] = curl_upload(server, files["para"][0], f"p{i}.bin", f"127.0.0.{i + 2}")

    threads = [threading.Thread(target=one, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if None in phases:
        raise RuntimeError(f"{server.name}: a parallel upload failed")
    server.setup_times.extend(p[1] - p[0] for p in phases)
    return busy_time([(begin, end) for _, begin, end in phases]), [(f"p{i}.bin",) + files["para"][1:] for i in range(8)]


def busy_time(intervals):
    """The time during which at least one upload was in its data phase: a
    client that started late then adds no idle gap."""
    busy, until = 0.0, None
    for begin, end in sorted(intervals):
        if until is None or begin > until:
            busy += end - begin
            until = end
        elif end > until:
            busy += end - until
            until = end
    return busy


def ftplib_upload(args):
    """One upload in its own process (no shared interpreter lock); returns
    the monotonic times from STOR to the 226."""
    port, user, password, tls, subdir, src, name, source = args
    if tls:
        ctx = ssl.create_default_context()
        ctx.check_hostname, ctx.verify_mode = False, ssl.CERT_NONE
        ftp = ftplib.FTP_TLS(context=ctx)
    else:
        ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=600, source_address=(source, 0))
    ftp.login(user, password)
    if tls:
        ftp.prot_p()
    if subdir:
        ftp.cwd(subdir)
    with open(src, "rb") as f:
        begin = time.monotonic()
        ftp.storbinary(f"STOR {name}", f, blocksize=1 << 20)
        end = time.monotonic()
    ftp.quit()
    return begin, end


def run_para8_ftplib(server, files):
    # The same eight uploads from eight Python processes, which never wait
    # before a data connection: the servers' own parallel rate.
    phases = in_eight_processes(server, ftplib_upload, lambda i: (files["para"][0], f"q{i}.bin"))
    return busy_time(phases), [(f"q{i}.bin",) + files["para"][1:] for i in range(8)]


def in_eight_processes(server, worker, job):
    """Runs `worker` in eight processes at once, client i from 127.0.0.(i+2),
    with (port, user, password, tls, subdir, *job(i), source address)."""
    subdir = "in" if isinstance(server, Vsftpd) else ""
    jobs = [(server.port, server.user, server.password, server.tls, subdir, *job(i), f"127.0.0.{i + 2}")
            for i in range(8)]
    with multiprocessing.get_context("fork").Pool(8) as pool:
        return pool.map(worker, jobs)


class FreshSessionFTP_TLS(ftplib.FTP_TLS):
    """FTPS client that resumes no TLS session on its data connections, as
    many printers do: every connection costs the server a full handshake."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host)
        return conn, size


class ImplicitFTP_TLS(FreshSessionFTP_TLS):
    """Implicit FTPS: TLS from the first byte, as printers set to FTPS do
    with this program (whose port greets a client that waits for the
    greeting only after a short wait for a ClientHello)."""

    def connect(self, host="", port=0, timeout=-999, source_address=None):
        self.host, self.port, self.timeout, self.source_address = host, port, timeout, source_address
        sock = socket.create_connection((host, port), timeout, source_address=source_address)
        self.af = sock.family
        self.sock = self.context.wrap_socket(sock, server_hostname=host)
        self.file = self.sock.makefile("r", encoding=self.encoding)
        self.welcome = self.getresp()
        return self.welcome


def per_connection_uploads(args):
    """`count` small files in one process, each over a connection of its own
    (login, one STOR, QUIT); returns the monotonic start and end."""
    port, user, password, tls, subdir, implicit, data, prefix, count, source = args
    # One context for all: loading the system's CA store for each file would
    # cost the client more than the server's whole work. Python resumes no
    # session unless it is handed one, so every handshake stays a full one.
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname, ctx.verify_mode = False, ssl.CERT_NONE
    def upload(name):
        if tls:
            ftp = (ImplicitFTP_TLS if implicit else FreshSessionFTP_TLS)(context=ctx)
        else:
            ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=60, source_address=(source, 0))
        ftp.login(user, password)
        if tls:
            ftp.prot_p()
        if subdir:
            ftp.cwd(subdir)
        ftp.storbinary(f"STOR {name}", io.BytesIO(data))
        ftp.quit()

    begin = time.monotonic()
    cpu0 = time.process_time()
    retries = 0
    for i in range(count):
        # A server at its connection limit refuses with 421 (in plain text,
        # which an implicit TLS client sees as a broken handshake); the
        # client tries again shortly, as a printer would.
        for attempt in range(50):
            try:
                upload(f"{prefix}{i:03d}.bin")
                break
            except (OSError, EOFError, ftplib.Error):
                if attempt == 49:
                    raise
                retries += 1
                time.sleep(0.02)
    return begin, time.monotonic(), retries, time.process_time() - cpu0


def run_conn8(server, files, count):
    # Eight clients at once, each sending its files one connection per file
    # with full TLS handshakes: how well the server serves many set-ups.
    # Implicit FTPS with this program (the mode it announces), explicit
    # (AUTH TLS) with vsftpd, as each is set up.
    implicit = isinstance(server, Ours)
    data = files["small"]
    phases = in_eight_processes(server, per_connection_uploads, lambda i: (implicit, data, f"c{i}-", count))
    elapsed = max(end for _, end, _, _ in phases) - min(begin for begin, _, _, _ in phases)
    retries = sum(r for _, _, r, _ in phases)
    server.client_cpu = sum(c for _, _, _, c in phases) / 8  # per client
    if retries:
        print(f"  {server.name}: {retries} connections refused and retried", flush=True)
    digest = hashlib.sha256(data).hexdigest()
    return elapsed, [(f"c{i}-{n:03d}.bin", len(data), digest) for i in range(8) for n in range(count)]


class ResumingFTP_TLS(ftplib.FTP_TLS):
    """FTPS client that offers the control connection's TLS session on its
    data connections (ftplib's own offers none); counts how many of them the
    server resumed."""
    resumed = 0

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
            self.resumed += conn.session_reused
        return conn, size


def run_small(server, files, count, resume=False):
    data = files["small"]
    if server.tls:
        ctx = ssl.create_default_context()
        ctx.check_hostname, ctx.verify_mode = False, ssl.CERT_NONE
        ftp = (ResumingFTP_TLS if resume else ftplib.FTP_TLS)(context=ctx)
    else:
        ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", server.port, timeout=60)
    ftp.login(server.user, server.password)
    if server.tls:
        ftp.prot_p()
    if isinstance(server, Vsftpd):
        ftp.cwd("in")
    t0, cpu0 = time.monotonic(), time.process_time()
    for i in range(count):
        ftp.storbinary(f"STOR s{i:04d}.bin", io.BytesIO(data))
    elapsed = time.monotonic() - t0
    server.client_cpu = time.process_time() - cpu0
    ftp.quit()
    if resume and server.tls:
        print(f"  {server.name}: {ftp.resumed} of {count} data connections resumed the control session", flush=True)
    digest = hashlib.sha256(data).hexdigest()
    return elapsed, [(f"s{i:04d}.bin", len(data), digest) for i in range(count)]


def verify(server, expected):
    for name, size, digest in expected:
        path = os.path.join(server.upload_dir, name)
        got = os.path.getsize(path)
        if got != size:
            raise RuntimeError(f"{server.name}: {name} has {got} bytes, expected {size}")
        if size <= 1 << 20 or name in ("single.bin", "p0.bin"):
            if sha256_file(path) != digest:
                raise RuntimeError(f"{server.name}: {name} differs from what was sent")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--baseline", help="an earlier build of the program, run interleaved as \"baseline\"")
    ap.add_argument("--tls", action="store_true")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--quick", action="store_true", help="small sizes, for trying the script")
    ap.add_argument("--workdir", default="/var/tmp")
    ap.add_argument("--workloads", default="single,para8,para8f,small,conn8",
                    help="comma-separated subset of: single, para8, para8f, small, smallr, conn8")
    args = ap.parse_args()

    single = 64 << 20 if args.quick else 1 << 30
    para = 16 << 20 if args.quick else 128 << 20
    small_count = 50 if args.quick else 500
    conn_count = 5 if args.quick else 25  # per client in conn8
    work = tempfile.mkdtemp(prefix="orvalis-bench-", dir=args.workdir)
    try:
        src = os.path.join(work, "src")
        os.makedirs(src)
        files = {
            "single": (os.path.join(src, "single.bin"), single, None),
            "para": (os.path.join(src, "para.bin"), para, None),
            "small": os.urandom(200 * 1000),
        }
        files["single"] = (files["single"][0], single, make_file(files["single"][0], single, "single"))
        files["para"] = (files["para"][0], para, make_file(files["para"][0], para, "para"))

        servers = [Ours(work, args.tls, os.path.abspath(args.exe))]
        if args.baseline:
            servers.append(Baseline(work, args.tls, os.path.abspath(args.baseline)))
        servers.append(Vsftpd(work, args.tls))
        if os.geteuid() == 0:
            servers.append(VsftpdPam(work, args.tls))
        else:
            print("not root: vsftpd with local users through PAM is left out", flush=True)
        if not args.tls:
            servers.append(Pyftpdlib(work, args.tls))
            servers.append(Floor(work, args.tls))
        results = {s.name: {**{w: [] for w in ("single", "para8", "para8f", "small", "smallr", "conn8")},
                            **{"cpu_" + w: [] for w in ("single", "para8", "para8f", "small", "smallr", "conn8")},
                            **{"ccpu_" + w: [] for w in ("small", "smallr", "conn8")}, "peak": 0}
                   for s in servers}
        for s in servers:
            s.start()
            results[s.name]["startup"] = s.startup
            results[s.name]["idle"] = s.idle_rss

        workloads = [
            ("single", lambda s: run_single(s, files), single),
            ("para8", lambda s: run_para8(s, files), 8 * para),
            ("para8f", lambda s: run_para8_ftplib(s, files), 8 * para),
            ("small", lambda s: run_small(s, files, small_count), small_count * len(files["small"])),
            ("smallr", lambda s: run_small(s, files, small_count, resume=True), small_count * len(files["small"])),
            ("conn8", lambda s: run_conn8(s, files, conn_count), 8 * conn_count * len(files["small"])),
        ]
        chosen = args.workloads.split(",")
        workloads = [w for w in workloads if w[0] in chosen]
        for run in range(args.runs):
            # The order rotates from run to run, so that no server always
            # goes first (with a page cache just emptied by the previous one).
            order = servers[run % len(servers):] + servers[:run % len(servers)]
            for wname, fn, nbytes in workloads:
                for s in order:
                    if s.workloads is not None and wname not in s.workloads:
                        continue
                    s.clear()
                    sampler = RssSampler(s.proc.pid)
                    sampler.start()
                    cpu0 = cpu_seconds(s.proc.pid)
                    s.client_cpu = None
                    try:
                        elapsed, expected = fn(s)
                    except Exception as e:
                        # What the server logged last says why, if it knows.
                        raise RuntimeError(f"{s.name}: {wname} failed: {e!r}" + printed_tail(s.output)) from e
                    time.sleep(0.2)  # let the server finish closing and accounting
                    cpu = cpu_seconds(s.proc.pid) - cpu0
                    sampler.stop_flag.set()
                    sampler.join()
                    verify(s, expected)
                    r = results[s.name]
                    r["peak"] = max(r["peak"], sampler.peak)
                    rate = {"small": small_count / elapsed, "smallr": small_count / elapsed, "conn8": 8 * conn_count / elapsed}.get(
                        wname, nbytes / elapsed / 1e6)
                    r[wname].append(rate)
                    if s.client_cpu is not None:
                        per_client = small_count if wname in ("small", "smallr") else conn_count
                        r["ccpu_" + wname].append(s.client_cpu / per_client * 1e6)
                    r["cpu_" + wname].append(cpu / (nbytes / (1 << 30)))
                    unit = "files/s" if wname in ("small", "smallr", "conn8") else "MB/s"
                    print(f"run {run + 1} {wname:6s} {s.name:11s} {rate:9.1f} {unit}  cpu {cpu:.2f}s", flush=True)
        for s in servers:
            s.stop()

        def med(v):
            if not v:
                return float("nan")
            v = sorted(v)
            return v[len(v) // 2]

        print()
        def spread(v):
            return f"{min(v):.0f}-{max(v):.0f}" if v else "-"

        def spread2(v):
            return f"{med(v):.2f} ({min(v):.2f}-{max(v):.2f})" if v else "-"

        print(f"{'server':11s} {'1 GiB MB/s':>11s} {'8x MB/s':>9s} {'8x py MB/s':>11s} {'files/s':>8s} {'resumed f/s':>11s} {'CPU s/GiB':>10s} "
              f"{'8x conn f/s':>11s} {'peak RSS MB':>12s} {'idle RSS MB':>12s} {'start ms':>9s} {'curl set-up ms':>15s}")
        for s in servers:
            r = results[s.name]
            print(f"{s.name:11s} {med(r['single']):11.1f} {med(r['para8']):9.1f} {med(r['para8f']):11.1f} {med(r['small']):8.1f} "
                  f"{med(r['smallr']):11.1f} {med(r['cpu_single']):10.2f} {med(r['conn8']):11.1f} {r['peak'] / 1e6:12.1f} {r['idle'] / 1e6:12.1f} {r['startup'] * 1000:9.1f} "
                  f"{med(s.setup_times) * 1000:15.1f}")
        print("spread (min-max of the runs):")
        for s in servers:
            r = results[s.name]
            print(f"{s.name:11s} " + "  ".join(f"{w} {spread(r[w])}" for w in ("single", "para8", "para8f", "small", "smallr", "conn8")) +
                  f"  cpu/GiB 1 GiB {spread2(r['cpu_single'])} 8x py {spread2(r['cpu_para8f'])}"
                  f" small {spread2(r['cpu_small'])} smallr {spread2(r['cpu_smallr'])}")
        ours = results["orvalis"]
        for s in servers[1:]:
            r = results[s.name]
            print(f"ratio orvalis/{s.name}: single {med(ours['single']) / med(r['single']):.2f}  "
                  f"para8 {med(ours['para8']) / med(r['para8']):.2f}  para8 py {med(ours['para8f']) / med(r['para8f']):.2f}  small {med(ours['small']) / med(r['small']):.2f}  "
                  f"smallr {med(ours['smallr']) / med(r['smallr']):.2f}  conn8 {med(ours['conn8']) / med(r['conn8']):.2f}  "
                  f"cpu/GiB (1 GiB) {med(ours['cpu_single']) / med(r['cpu_single']):.2f}  "
                  f"cpu/GiB (8x py) {med(ours['cpu_para8f']) / med(r['cpu_para8f']):.2f}")
        # A client that runs one file after another can go no faster than
        # its own CPU time per file allows, whatever the server does: the
        # ceiling is that rate against each peer's (for conn8 eight such
        # clients at once, as long as the machine has the cores for them).
        print("client CPU per file in us (median of the runs; conn8: per client):")
        for s in servers:
            r = results[s.name]
            print(f"{s.name:11s} " + "  ".join(f"{w} {med(r['ccpu_' + w]):.0f}" for w in ("small", "smallr", "conn8")))
        clients = {"small": 1, "smallr": 1, "conn8": 8}
        for s in servers[1:]:
            r = results[s.name]
            print(f"ceiling orvalis/{s.name} (a server taking no time, the same client): " + "  ".join(
                f"{w} {clients[w] * 1e6 / med(ours['ccpu_' + w]) / med(r[w]):.2f}" for w in clients))
    finally:
        # A failed run must not leave servers listening (or the PAM account).
        for s in locals().get("servers", []):
            if getattr(s, "proc", None) is not None and s.proc.poll() is None:
                s.proc.kill()
                s.proc.wait()
            if isinstance(s, VsftpdPam):
                s.remove_user()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
