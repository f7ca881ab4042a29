#!/usr/bin/env python3
"""Upload benchmark: this program's SFTP server against OpenSSH's sshd with
internal-sftp, both on loopback ports below the range for outgoing
connections, storing into folders on a disk-backed filesystem, both driven
by the same OpenSSH `sftp -b` client.

Workloads, each run three times with the servers interleaved:
  single  one 1 GiB upload (one sftp session)
  para8   eight parallel 128 MiB uploads (eight sftp sessions, one source
          address each)
  small   500 files of 200 KB in one sftp session (one batch of 500 puts)

For every server: throughput (MiB/s or files/s), CPU seconds per GiB
received (the server's process tree: the process, its reaped children and
its live descendants), peak and idle RSS, and the time from start to
listening. Every received file's size is verified, and the SHA-256 of every
file.

Our server runs headless with a temporary HOME and settings, password login
(the client gets the password from an askpass script). sshd runs as the
launching user (root) with its own config, host key and an authorized key
in the temporary folder, so that no system account is created. Usage:

  bench/sftp_bench.py --exe build/OrvalisScanUtility [--runs 3] [--quick]
                      [--buffer BYTES] [--requests N] [--cipher NAME]
                      [--baseline OTHER_BUILD]

--baseline runs an earlier build of the program as a third server, named
"baseline", interleaved with the other two, so that a change is measured
against what it replaces under the same load.

--buffer, --requests and --cipher are passed to sftp as -B, -R and -c for
both servers (the defaults are the client's own choice). By default the
client writes 255 KiB per request to sshd, which announces
limits@openssh.com, and 32 KiB to ours, which announces no extensions; the
first lines printed show what was negotiated with each. Run as root (sshd
needs /run/sshd and logs in the launching user by key).
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ftp_bench import (RssSampler, cpu_seconds, free_port, make_file, rss_bytes,  # noqa: E402
                       sha256_file, tree_pids, wait_listening)

MIB = 1 << 20
GIB = 1 << 30


class Server:
    name = "?"

    def __init__(self, work):
        self.work = work
        self.root = os.path.join(work, self.name + "-root")
        os.makedirs(self.root, exist_ok=True)
        self.port = free_port()

    def start(self):
        t0 = time.monotonic()
        self.proc = self.spawn()
        wait_listening(self.port)
        self.startup = time.monotonic() - t0
        self.after_start()
        time.sleep(0.3)
        self.idle_rss = rss_bytes(self.proc.pid)

    def after_start(self):
        pass

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def settle(self, timeout=10):
        """Waits until the sessions' processes have ended and been reaped."""
        deadline = time.monotonic() + timeout
        while len(tree_pids(self.proc.pid)) > 1 and time.monotonic() < deadline:
            time.sleep(0.02)

    def clear(self):
        for entry in os.listdir(self.root):
            p = os.path.join(self.root, entry)
            shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)

    def client_args(self):
        raise NotImplementedError

    def client_env(self):
        return dict(os.environ)


class Ours(Server):
    def __init__(self, work, exe, name="orvalis"):
        self.exe = exe
        self.name = name
        super().__init__(work)
        self.password = "bench-" + os.urandom(6).hex()
        self.home = os.path.join(work, name + "-home")
        self.log = os.path.join(work, name + ".log")
        askpass = os.path.join(work, "askpass.sh")
        with open(askpass, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$BENCH_SFTP_PASSWORD"\n')
        os.chmod(askpass, 0o700)
        self.askpass = askpass

    def spawn(self):
        cfg = os.path.join(self.home, ".config", "OrvalisScanUtility")
        os.makedirs(cfg, exist_ok=True)
        with open(os.path.join(cfg, "settings.json"), "w") as f:
            json.dump({"sftp": {"port": self.port, "folder": self.root, "username": "bench",
                                "password": self.password}}, f)
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   XDG_STATE_HOME=os.path.join(self.home, ".local", "state"),
                   APPDATA=os.path.join(self.home, "appdata"), PROGRAMDATA=os.path.join(self.home, "pd"),
                   XDG_DESKTOP_DIR=os.path.join(self.home, "Desktop"))
        self.log_file = open(self.log, "ab")
        return subprocess.Popen([self.exe, "--headless", "--server", "sftp"], env=env,
                                stdout=self.log_file, stderr=subprocess.STDOUT)

    def after_start(self):
        # The server names its address once it listens; look for that line in
        # its output (and, failing that, in any log file under its HOME).
        deadline = time.monotonic() + 5
        pattern = re.compile(r"접속 주소: \S+:%d" % self.port)
        while time.monotonic() < deadline:
            texts = [self.log]
            for dirpath, _, names in os.walk(self.home):
                texts += [os.path.join(dirpath, n) for n in names if n.endswith(".log")]
            for path in texts:
                try:
                    with open(path, encoding="utf-8", errors="replace") as f:
                        if pattern.search(f.read()):
                            return
                except OSError:
                    pass
            time.sleep(0.05)
        raise RuntimeError("our server did not log its address (접속 주소) after listening")

    def stop(self):
        super().stop()
        self.log_file.close()

    def client_args(self):
        return ["-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password",
                "-o", "NumberOfPasswordPrompts=1", "bench@127.0.0.1"]

    def client_env(self):
        return dict(os.environ, SSH_ASKPASS=self.askpass, SSH_ASKPASS_REQUIRE="force",
                    BENCH_SFTP_PASSWORD=self.password)


class Sshd(Server):
    name = "sshd"

    def __init__(self, work):
        super().__init__(work)
        d = os.path.join(work, "sshd")
        os.makedirs(d, mode=0o700, exist_ok=True)
        self.dir = d
        self.host_key = os.path.join(d, "host_ed25519")
        self.client_key = os.path.join(d, "client_ed25519")
        for key in (self.host_key, self.client_key):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        shutil.copy(self.client_key + ".pub", os.path.join(d, "authorized_keys"))
        self.user = subprocess.run(["id", "-un"], check=True, capture_output=True, text=True).stdout.strip()
        self.config = os.path.join(d, "sshd_config")
        with open(self.config, "w") as f:
            f.write("\n".join([
                f"Port {self.port}", "ListenAddress 127.0.0.1", f"HostKey {self.host_key}",
                "PidFile none", f"AuthorizedKeysFile {d}/authorized_keys", "StrictModes no",
                "PubkeyAuthentication yes", "PasswordAuthentication no", "KbdInteractiveAuthentication no",
                "PermitRootLogin prohibit-password", "UsePAM no", f"AllowUsers {self.user}",
                "AllowTcpForwarding no", "X11Forwarding no", "PermitTTY no", "MaxStartups 100",
                "LogLevel ERROR", "Subsystem sftp internal-sftp",
                f"ForceCommand internal-sftp -d {self.root}",
            ]) + "\n")
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)  # privilege separation directory
        subprocess.run(["/usr/sbin/sshd", "-t", "-f", self.config], check=True)

    def spawn(self):
        self.log_file = open(os.path.join(self.work, "sshd.log"), "ab")
        return subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", self.config],
                                stdout=self.log_file, stderr=subprocess.STDOUT)

    def stop(self):
        super().stop()
        self.log_file.close()

    def client_args(self):
        return ["-i", self.client_key, "-o", "IdentitiesOnly=yes", "-o", "PasswordAuthentication=no",
                "-o", "KbdInteractiveAuthentication=no", f"{self.user}@127.0.0.1"]


class Client:
    def __init__(self, work, args):
        self.work = work
        self.extra = []
        if args.buffer:
            self.extra += ["-B", str(args.buffer)]
        if args.requests:
            self.extra += ["-R", str(args.requests)]
        if args.cipher:
            self.extra += ["-c", args.cipher]
        self.counter = 0
        self.lock = threading.Lock()

    def run(self, server, commands, source="127.0.0.1", verbose=False):
        """One sftp session running the batch `commands`; returns its stderr."""
        with self.lock:
            self.counter += 1
            batch = os.path.join(self.work, f"batch-{self.counter}.txt")
        with open(batch, "w") as f:
            f.write("\n".join(commands) + "\n")
        # BatchMode=no must come before -b, which otherwise switches it on
        # and with it off every password prompt.
        args = ["sftp", "-F", "/dev/null", "-o", "BatchMode=no", "-b", batch, "-P", str(server.port),
                "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                "-o", f"BindAddress={source}"]
        # sftp's own messages (buffer sizes) follow its -v, not ssh's LogLevel.
        args += ["-vvv"] if verbose else ["-o", "LogLevel=ERROR"]
        args += self.extra + server.client_args()
        p = subprocess.run(args, env=server.client_env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=900)
        if p.returncode != 0:
            raise RuntimeError(f"sftp to {server.name} failed ({p.returncode}): {p.stderr.strip()[-2000:]}")
        return p.stderr

    def probe(self, server):
        """What the client negotiated with the server (cipher, buffer sizes)."""
        err = self.run(server, ["pwd"], verbose=True)
        found = []
        for pat in (r"kex: algorithm: (\S+)", r"kex: client->server cipher: (\S+ MAC: \S+)",
                    r"server upload/download buffer sizes[^\n]*", r"Remote version: \d+"):
            m = re.search(pat, err)
            if m:
                found.append(m.group(0).replace("debug3: ", ""))
        if "-B" in self.extra:
            found.append(f"request size {self.extra[self.extra.index('-B') + 1]} (-B)")
        elif not re.search(r"server upload/download buffer sizes", err):
            found.append("no limits@openssh.com: client default request size 32768")
        return found


def run_single(client, server, files):
    t0 = time.monotonic()
    client.run(server, [f'put "{files["single"][0]}" single.bin'])
    return time.monotonic() - t0, [("single.bin",) + files["single"][1:]]


def run_para8(client, server, files):
    errors = []

    def one(i):
        try:
            client.run(server, [f'put "{files["para"][0]}" p{i}.bin'], source=f"127.0.0.{i + 2}")
        except Exception as e:  # reported after all have finished
            errors.append(e)

    t0 = time.monotonic()
    threads = [threading.Thread(target=one, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - t0
    if errors:
        raise errors[0]
    return elapsed, [(f"p{i}.bin",) + files["para"][1:] for i in range(8)]


def run_small(client, server, files, count):
    path, size, digest = files["small"]
    t0 = time.monotonic()
    client.run(server, [f'put "{path}" s{i:04d}.bin' for i in range(count)])
    return time.monotonic() - t0, [(f"s{i:04d}.bin", size, digest) for i in range(count)]


def verify(server, expected):
    digests = {}
    for name, size, digest in expected:
        path = os.path.join(server.root, name)
        got = os.path.getsize(path)
        if got != size:
            raise RuntimeError(f"{server.name}: {name} has {got} bytes, expected {size}")
        if sha256_file(path) != digest:
            raise RuntimeError(f"{server.name}: {name} differs from what was sent")
        digests[name] = digest
    extra = set(os.listdir(server.root)) - set(digests)
    if extra:
        raise RuntimeError(f"{server.name}: unexpected files {sorted(extra)[:5]}")


def med(v):
    v = sorted(v)
    return v[len(v) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--quick", action="store_true", help="small sizes, for trying the script")
    ap.add_argument("--workdir", default="/var/tmp")
    ap.add_argument("--buffer", type=int, help="sftp -B (bytes per request) for both servers")
    ap.add_argument("--requests", type=int, help="sftp -R (requests in flight) for both servers")
    ap.add_argument("--cipher", help="sftp -c for both servers")
    ap.add_argument("--baseline", help="an earlier build of the program, run interleaved as \"baseline\"")
    args = ap.parse_args()

    single = 64 * MIB if args.quick else GIB
    para = 16 * MIB if args.quick else 128 * MIB
    small_count = 50 if args.quick else 500
    small_size = 200 * 1000
    work = tempfile.mkdtemp(prefix="orvalis-sbench-", dir=args.workdir)
    servers = []
    try:
        src = os.path.join(work, "src")
        os.makedirs(src)
        files = {}
        for key, size in (("single", single), ("para", para)):
            path = os.path.join(src, key + ".bin")
            files[key] = (path, size, make_file(path, size, key))
        small_path = os.path.join(src, "small.bin")
        with open(small_path, "wb") as f:
            f.write(os.urandom(small_size))
        files["small"] = (small_path, small_size, sha256_file(small_path))

        # Other work on the machine moves these figures; say how busy it was.
        print("load average at start: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
        client = Client(work, args)
        ours = Ours(work, os.path.abspath(args.exe))
        servers = [ours, Sshd(work)]
        if args.baseline:
            servers.append(Ours(work, os.path.abspath(args.baseline), "baseline"))
        # The first start generates our host key; the figure reported is a
        # start with the key in place, as on every later start.
        for s in servers:
            if isinstance(s, Ours):
                s.start()
                s.stop()
        first_start = ours.startup
        results = {s.name: {"single": [], "para8": [], "small": [], "cpu": {}, "peak": 0} for s in servers}
        for s in servers:
            s.start()
            results[s.name]["startup"] = s.startup
            results[s.name]["idle"] = s.idle_rss
            print(f"{s.name}: " + "; ".join(client.probe(s)), flush=True)
            s.settle()

        workloads = [
            ("single", lambda s: run_single(client, s, files), single),
            ("para8", lambda s: run_para8(client, s, files), 8 * para),
            ("small", lambda s: run_small(client, s, files, small_count), small_count * small_size),
        ]
        for run in range(args.runs):
            for wname, fn, nbytes in workloads:
                for s in servers:
                    s.clear()
                    os.sync()  # each workload starts without the previous one's dirty pages
                    sampler = RssSampler(s.proc.pid)
                    sampler.start()
                    cpu0 = cpu_seconds(s.proc.pid)
                    elapsed, expected = fn(s)
                    s.settle()
                    time.sleep(0.2)  # let the server finish closing and accounting
                    cpu = cpu_seconds(s.proc.pid) - cpu0
                    sampler.stop_flag.set()
                    sampler.join()
                    if s.proc.poll() is not None:
                        raise RuntimeError(f"{s.name} exited with {s.proc.returncode}")
                    verify(s, expected)
                    r = results[s.name]
                    r["peak"] = max(r["peak"], sampler.peak)
                    rate = (small_count / elapsed) if wname == "small" else (nbytes / elapsed / MIB)
                    r[wname].append(rate)
                    r["cpu"].setdefault(wname, []).append(cpu / (nbytes / GIB))
                    unit = "files/s" if wname == "small" else "MiB/s"
                    print(f"run {run + 1} {wname:6s} {s.name:8s} {rate:9.1f} {unit:7s} "
                          f"{elapsed:7.2f} s  cpu {cpu:6.2f} s ({cpu / (nbytes / GIB):.2f} s/GiB)", flush=True)
        for s in servers:
            s.stop()

        print()
        print(f"{'server':8s} {'1 GiB MiB/s':>11s} {'8x MiB/s':>9s} {'files/s':>8s} "
              f"{'CPU s/GiB 1/8x/small':>21s} {'peak RSS MiB':>12s} {'idle RSS MiB':>12s} {'start ms':>9s}")
        for s in servers:
            r = results[s.name]
            cpu = "/".join(f"{med(r['cpu'][w]):.2f}" for w in ("single", "para8", "small"))
            print(f"{s.name:8s} {med(r['single']):11.1f} {med(r['para8']):9.1f} {med(r['small']):8.1f} "
                  f"{cpu:>21s} {r['peak'] / MIB:12.1f} {r['idle'] / MIB:12.1f} {r['startup'] * 1000:9.1f}")
        print(f"(orvalis first start, host key generated: {first_start * 1000:.1f} ms; medians of {args.runs} runs; "
              "load average at end: %.2f %.2f %.2f)" % os.getloadavg())
        p = results["sshd"]
        for name in [s.name for s in servers if s.name != "sshd"]:
            o = results[name]
            cpu_ratio = "/".join(f"{med(o['cpu'][w]) / med(p['cpu'][w]):.2f}" for w in ("single", "para8", "small"))
            print(f"ratio {name}/sshd: single {med(o['single']) / med(p['single']):.2f}  "
                  f"para8 {med(o['para8']) / med(p['para8']):.2f}  small {med(o['small']) / med(p['small']):.2f}  "
                  f"cpu/GiB {cpu_ratio}  peak RSS {o['peak'] / p['peak']:.2f}  idle RSS {o['idle'] / p['idle']:.2f}  "
                  f"start {o['startup'] / p['startup']:.2f}")
        for s in servers:
            r = results[s.name]
            spread = "  ".join(f"{w} {min(r[w]):.1f}-{max(r[w]):.1f}" for w in ("single", "para8", "small"))
            cpu = "  ".join(f"{min(r['cpu'][w]):.2f}-{max(r['cpu'][w]):.2f}" for w in ("single", "para8", "small"))
            print(f"spread {s.name}: {spread}; cpu s/GiB {cpu}")
    finally:
        for s in servers:
            if getattr(s, "proc", None) is not None and s.proc.poll() is None:
                s.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
