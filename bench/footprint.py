#!/usr/bin/env python3
"""Resident memory and threads of the program at rest: each headless server
(ftp, ftps, sftp) after start, idle, and the windowed program (no server
running) beside them, with vsftpd's and sshd's idle figures for comparison.
Each figure is the median of --runs starts, with the spread.

  bench/footprint.py --exe build/OrvalisScanUtility [--runs 3]

The windowed program runs on Qt's offscreen platform, and also on a virtual
X display (Xvfb, the xcb platform a desktop uses) when Xvfb is installed.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ftp_bench import free_port, rss_bytes, wait_listening  # noqa: E402

SETTLE = 1.5  # seconds after start before the figure is read


def status(pid):
    """VmRSS in bytes and the thread count, from /proc."""
    rss = threads = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) * 1024
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, threads


def program_env(home, **extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("XDG_") and k not in ("APPDATA", "PROGRAMDATA", "DISPLAY", "WAYLAND_DISPLAY",
                                                     "QT_QPA_PLATFORM")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_STATE_HOME=os.path.join(home, ".local", "state"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"), PROGRAMDATA=os.path.join(home, "pd"),
               APPDATA=os.path.join(home, "appdata"), XDG_DESKTOP_DIR=os.path.join(home, "Desktop"))
    env.update(extra)
    return env


def prepare_home(work, section, port):
    home = tempfile.mkdtemp(prefix="home-", dir=work)
    os.makedirs(os.path.join(home, "run"), mode=0o700)
    cfg = os.path.join(home, ".config", "OrvalisScanUtility")
    os.makedirs(cfg)
    tree = {}
    if section:
        tree[section] = {"port": port, "folder": os.path.join(home, "scan"), "username": "bench",
                         "password": "bench-pass"}
    with open(os.path.join(cfg, "settings.json"), "w") as f:
        json.dump(tree, f)
    return home


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def headless(exe, work, section):
    port = free_port()
    home = prepare_home(work, section, port)
    proc = subprocess.Popen([exe, "--headless", "--server", section], env=program_env(home),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(port, timeout=60)
        time.sleep(SETTLE)
        return status(proc.pid)
    finally:
        stop(proc)


def windowed(exe, work, platform_env):
    home = prepare_home(work, None, 0)
    proc = subprocess.Popen([exe], env=program_env(home, **platform_env), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    try:
        deadline = time.monotonic() + 60
        for line in proc.stdout:
            if "Application initialization completed" in line or time.monotonic() > deadline:
                break
        time.sleep(SETTLE)
        return status(proc.pid)
    finally:
        stop(proc)


def peer(argv, port):
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(port)
        time.sleep(SETTLE)
        return rss_bytes(proc.pid), None
    finally:
        stop(proc)


def vsftpd(work):
    port = free_port()
    root = os.path.join(work, "vsftpd-root")
    os.makedirs(root, exist_ok=True)
    conf = os.path.join(work, "footprint-vsftpd.conf")
    with open(conf, "w") as f:
        f.write("\n".join(["listen=YES", f"listen_port={port}", "background=NO", "run_as_launching_user=YES",
                           "anonymous_enable=YES", f"anon_root={root}", "local_enable=NO",
                           "seccomp_sandbox=NO"]) + "\n")
    return peer(["/usr/sbin/vsftpd", conf], port)


def sshd(work):
    port = free_port()
    key = os.path.join(work, "footprint_host_key")
    if not os.path.exists(key):
        subprocess.run(["ssh-keygen", "-q", "-t", "rsa", "-b", "3072", "-N", "", "-f", key], check=True)
    return peer(["/usr/sbin/sshd", "-D", "-e", "-f", "/dev/null", "-p", str(port), "-h", key,
                 "-o", "ListenAddress=127.0.0.1", "-o", f"PidFile={work}/sshd.pid"], port)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--workdir", default="/var/tmp")
    args = ap.parse_args()
    exe = os.path.abspath(args.exe)
    work = tempfile.mkdtemp(prefix="orvalis-footprint-", dir=args.workdir)
    os.chmod(work, 0o755)
    xvfb = None
    try:
        cases = [(f"headless {s}", (lambda s=s: headless(exe, work, s))) for s in ("ftp", "ftps", "sftp")]
        cases.append(("windowed (offscreen)", lambda: windowed(exe, work, {"QT_QPA_PLATFORM": "offscreen"})))
        if shutil.which("Xvfb"):
            display = ":%d" % (100 + os.getpid() % 400)
            xvfb = subprocess.Popen(["Xvfb", display, "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            time.sleep(1)
            cases.append(("windowed (Xvfb, xcb)", lambda: windowed(exe, work, {"DISPLAY": display})))
        if os.path.exists("/usr/sbin/vsftpd"):
            cases.append(("vsftpd (anonymous)", lambda: vsftpd(work)))
        if os.path.exists("/usr/sbin/sshd"):
            cases.append(("sshd", lambda: sshd(work)))
        results = {name: [] for name, _ in cases}
        for run in range(args.runs):
            for name, fn in cases:  # interleaved: every case once per round
                results[name].append(fn())
        print(f"{'':24s} {'RSS MiB median':>15s} {'spread':>13s} {'threads':>8s}")
        for name, _ in cases:
            rss = sorted(r for r, _ in results[name])
            threads = results[name][0][1]
            print(f"{name:24s} {rss[len(rss) // 2] / 2**20:15.1f} {rss[0] / 2**20:6.1f}-{rss[-1] / 2**20:<6.1f} "
                  f"{threads if threads is not None else '-':>8}")
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
