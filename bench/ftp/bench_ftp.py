#!/usr/bin/env python3
"""Upload benchmark: our FTP engine against vsftpd and pyftpdlib.

Starts each server on a loopback high port with its receive folder in a
disk-backed temporary folder, and uploads with the same clients to each:
one 1 GiB file (curl), 8 parallel 128 MiB files (curl), 500 files of
200 KB over one connection (Python ftplib). Three runs, servers
interleaved; every received file's size and SHA-256 are verified.

With --tls the same workloads run over FTPS (explicit AUTH TLS, PROT P,
curl --ssl-reqd, ftplib.FTP_TLS) against our TLS handler and vsftpd with
ssl_enable=YES; pyftpdlib is left out (its TLS mode fails with curl).

Prints per server and workload: MB/s (files/s for the small files), CPU
seconds per GiB received (server process and its reaped children, from
/proc/<pid>/stat), peak RSS, idle RSS and the time from start to
listening; then the ratio of ours to each peer.

    bench/ftp/bench_ftp.py --ours build/tests/ftp_engine/ftp_engine_testserver

This is a benchmark, not a test: nothing here asserts a speed.
"""

import argparse
import ftplib
import hashlib
import io
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HOST = "127.0.0.1"
CLK = os.sysconf("SC_CLK_TCK")
GIB = 1 << 30
MIB = 1 << 20


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as fh:
        fields = fh.read().rsplit(")", 1)[1].split()
    # utime stime cutime cstime (fields 14-17 of the whole line)
    return sum(int(x) for x in fields[11:15]) / CLK


def rss_kib(pid, key):
    with open("/proc/%d/status" % pid) as fh:
        for line in fh:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def free_port():
    s = socket.socket()
    s.bind((HOST, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_listening(port, proc, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("server exited with %s" % proc.returncode)
        try:
            socket.create_connection((HOST, port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.005)
    raise RuntimeError("server did not listen on %d" % port)


class Server:
    tls = False
    cert = key = None

    def __init__(self, name, work):
        self.name = name
        self.work = os.path.join(work, name)
        self.root = os.path.join(self.work, "root")
        self.proc = None

    def prepare(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.root)

    def start(self):
        self.prepare()
        # Every server starts with the page cache's dirty data written back,
        # so no server pays for the previous one's writes.
        os.sync()
        self.port = free_port()
        cmd = self.command()
        t0 = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, cwd=self.work)
        wait_listening(self.port, self.proc)
        self.startup = time.monotonic() - t0
        time.sleep(0.2)
        self.idle_rss = rss_kib(self.proc.pid, "VmRSS")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def url(self, name):
        return "ftp://%s:%s@%s:%d/%s%s" % (self.user, self.password, HOST, self.port, self.subdir, name)

    def local(self, name):
        return os.path.join(self.root, self.subdir, name)

    subdir = ""
    user, password = "bench", "bench-pw"


class Ours(Server):
    def __init__(self, work, binary):
        super().__init__("ours", work)
        self.binary = binary

    def command(self):
        cmd = [self.binary, "--home", self.root, "--user", self.user, "--password", self.password, "--port",
               str(self.port), "--pasv-range", "50000-50999"]
        if self.tls:
            cmd += ["--tls", "--cert", self.cert, "--key", self.key]
        return cmd


class Vsftpd(Server):
    subdir = "up/"
    user, password = "anonymous", "x"

    def prepare(self):
        super().prepare()
        os.makedirs(os.path.join(self.root, "up"))
        os.chmod(os.path.join(self.root, "up"), 0o777)

    def command(self):
        conf = os.path.join(self.work, "vsftpd.conf")
        with open(conf, "w") as fh:
            fh.write("\n".join([
                "listen=YES", "listen_address=%s" % HOST, "listen_port=%d" % self.port, "background=NO",
                "run_as_launching_user=YES", "anonymous_enable=YES", "no_anon_password=YES",
                "anon_root=%s" % self.root, "anon_upload_enable=YES", "anon_other_write_enable=YES",
                "write_enable=YES", "local_enable=NO", "pasv_enable=YES", "pasv_min_port=51000",
                "pasv_max_port=51999", "seccomp_sandbox=NO", "xferlog_enable=NO", "dirmessage_enable=NO",
                "secure_chroot_dir=%s" % self.work, "ftp_username=%s" % os.environ.get("USER", "root")]
                + (["ssl_enable=YES", "allow_anon_ssl=YES", "force_anon_data_ssl=YES", "force_anon_logins_ssl=YES",
                    "rsa_cert_file=%s" % self.cert, "rsa_private_key_file=%s" % self.key, "require_ssl_reuse=NO",
                    "ssl_ciphers=HIGH"] if self.tls else []) + [""]))
        return ["/usr/sbin/vsftpd", conf]


class Pyftpdlib(Server):
    def command(self):
        # Debian's interpreter, which has python3-pyftpdlib.
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        return [python, "-m", "pyftpdlib", "-i", HOST, "-p", str(self.port), "-w", "-d", self.root,
                "-u", self.user, "-P", self.password, "-r", "52000-52999"]


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as fh:
        for chunk in iter(lambda: fh.read(4 * MIB), b""):
            h.update(chunk)
    return h.hexdigest()


def make_file(path, size, seed):
    block = hashlib.sha256(seed).digest() * (MIB // 32)
    with open(path, "wb") as fh:
        written = 0
        i = 0
        while written < size:
            chunk = block[i % 97:] + block[: i % 97]
            chunk = chunk[: size - written]
            fh.write(chunk)
            written += len(chunk)
            i += 1


def run_workloads(server, sources, curl):
    pid = server.proc.pid
    results = {}
    curl = [curl, "-sS", "--fail"] + (["--ssl-reqd", "-k"] if server.tls else [])

    def measure(name, nbytes, func, count=None):
        os.sync()  # each workload starts without the previous one's dirty pages
        c0 = cpu_seconds(pid)
        t0 = time.monotonic()
        func()
        elapsed = time.monotonic() - t0
        time.sleep(0.3)  # let forked session processes be reaped
        cpu = cpu_seconds(pid) - c0
        rate = (count / elapsed) if count else (nbytes / elapsed / 1e6)
        results[name] = {"rate": rate, "cpu_per_gib": cpu / (nbytes / GIB), "elapsed": elapsed}

    big, big_sum = sources["big"]
    measure("1x1GiB", os.path.getsize(big),
            lambda: subprocess.run(curl + ["-T", big, server.url("big.bin")], check=True))
    par = sources["par"]

    def parallel():
        procs = [subprocess.Popen(curl + ["-T", p, server.url("p%d.bin" % i)])
                 for i, (p, _) in enumerate(par)]
        for p in procs:
            if p.wait() != 0:
                raise RuntimeError("parallel upload failed")

    measure("8x128MiB", sum(os.path.getsize(p) for p, _ in par), parallel)
    small = sources["small"]

    def many():
        if server.tls:
            import ssl
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            f = ftplib.FTP_TLS(context=ctx)
        else:
            f = ftplib.FTP()
        f.connect(HOST, server.port, timeout=60)
        f.login(server.user, server.password)
        if server.tls:
            f.prot_p()
        if server.subdir:
            f.cwd(server.subdir)
        for i in range(500):
            f.storbinary("STOR s%03d.bin" % i, io.BytesIO(small[0]))
        f.quit()

    measure("500x200KB", 500 * len(small[0]), many, count=500)
    server.peak_rss = rss_kib(pid, "VmHWM")

    # Verify every byte.
    if sha256_file(server.local("big.bin")) != big_sum:
        raise RuntimeError("%s: 1 GiB file differs" % server.name)
    for i, (_, digest) in enumerate(par):
        if sha256_file(server.local("p%d.bin" % i)) != digest:
            raise RuntimeError("%s: parallel file %d differs" % (server.name, i))
    for i in range(500):
        with open(server.local("s%03d.bin" % i), "rb") as fh:
            if hashlib.sha256(fh.read()).hexdigest() != small[1]:
                raise RuntimeError("%s: small file %d differs" % (server.name, i))
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ours", required=True, help="path of ftp_engine_testserver (or a compatible server)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--workdir", default="/var/tmp", help="disk-backed folder for sources and received files")
    ap.add_argument("--skip", action="append", default=[], help="server to leave out (vsftpd, pyftpdlib)")
    ap.add_argument("--tls", action="store_true", help="FTPS instead of FTP")
    args = ap.parse_args()
    curl = shutil.which("curl")
    work = tempfile.mkdtemp(prefix="ftp_bench_", dir=args.workdir)
    try:
        src = os.path.join(work, "src")
        os.makedirs(src)
        print("preparing sources in", src, flush=True)
        big = os.path.join(src, "big.bin")
        make_file(big, GIB, b"big")
        sources = {"big": (big, sha256_file(big)), "par": []}
        for i in range(8):
            p = os.path.join(src, "p%d.bin" % i)
            make_file(p, 128 * MIB, b"par%d" % i)
            sources["par"].append((p, sha256_file(p)))
        small = os.urandom(200 * 1000)
        sources["small"] = (small, hashlib.sha256(small).hexdigest())

        servers = [Ours(work, os.path.abspath(args.ours))]
        if "vsftpd" not in args.skip and os.path.exists("/usr/sbin/vsftpd"):
            servers.append(Vsftpd("vsftpd", work))
        if "pyftpdlib" not in args.skip and not args.tls:
            servers.append(Pyftpdlib("pyftpdlib", work))
        if args.tls:
            cert, key = os.path.join(work, "server.crt"), os.path.join(work, "server.key")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
                            "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert], check=True, capture_output=True)
            for server in servers:
                server.tls, server.cert, server.key = True, cert, key
        table = {s.name: {"runs": []} for s in servers}
        for run in range(args.runs):
            for server in servers:
                print("run %d: %s" % (run + 1, server.name), flush=True)
                server.start()
                try:
                    res = run_workloads(server, sources, curl)
                finally:
                    server.stop()
                res["_startup"] = server.startup
                res["_idle_rss"] = server.idle_rss
                res["_peak_rss"] = server.peak_rss
                table[server.name]["runs"].append(res)
                shutil.rmtree(server.work, ignore_errors=True)

        workloads = ["1x1GiB", "8x128MiB", "500x200KB"]
        med = {}
        print()
        print("%-10s %-10s %12s %12s" % ("server", "workload", "rate", "CPU s/GiB"))
        for name, data in table.items():
            med[name] = {}
            for w in workloads:
                rate = statistics.median(r[w]["rate"] for r in data["runs"])
                cpu = statistics.median(r[w]["cpu_per_gib"] for r in data["runs"])
                med[name][w] = (rate, cpu)
                unit = "files/s" if w == "500x200KB" else "MB/s"
                print("%-10s %-10s %8.1f %-7s %8.2f" % (name, w, rate, unit, cpu))
            print("%-10s startup %.0f ms, idle RSS %d KiB, peak RSS %d KiB (parent process)" % (
                name, 1000 * statistics.median(r["_startup"] for r in data["runs"]),
                statistics.median(r["_idle_rss"] for r in data["runs"]),
                max(r["_peak_rss"] for r in data["runs"])))
        print()
        for peer in med:
            if peer == "ours":
                continue
            for w in workloads:
                ours_rate, ours_cpu = med["ours"][w]
                peer_rate, peer_cpu = med[peer][w]
                print("ours/%s %-10s rate ratio %.2f, CPU ratio %.2f" % (peer, w, ours_rate / peer_rate,
                                                                         ours_cpu / peer_cpu if peer_cpu else 0))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
