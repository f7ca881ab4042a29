"""The Debian package as a machine meets it: what `cpack -G DEB` builds from
the existing build folder, and the package installed with apt, serving FTP
on port 21 to an ordinary user and removed again.

usage:
  test_deb_package.py build --build-dir DIR --cpack CPACK --deb-dir DIR
      builds the package into DIR (emptied first).
  test_deb_package.py contents --deb-dir DIR --version V --maintainer M [--with-font] [--with-qt-ko]
      control fields, file layout, menu entry, icons, postinst, copyright
      file and changelog of the package, and lintian's verdict when lintian
      is installed, without installing it.
  test_deb_package.py install --deb-dir DIR
      installs the package on this machine, runs it, removes it. Needs root
      or a password-less sudo (it then runs itself with sudo).

The test groups end with exit code 77 when every case was skipped, which
ctest reports as a skipped test.
"""

import argparse
import configparser
import email.utils
import fnmatch
import ftplib
import glob
import gzip
import io
import json
import os
import pwd
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "support"))
sys.path.insert(0, os.path.join(here, "..", "resources"))
from apphelper import Program, TempEnv  # noqa: E402
import check_resources  # noqa: E402

SKIPPED = 77
PACKAGE = "orvalis-scan-utility"
EXE_NAME = "OrvalisScanUtility"
# The desktop file name the program gives Qt, so the entry's file name.
ENTRY = "OrvalisScanUtility.desktop"
HICOLOR_SIDES = [16, 24, 32, 48, 64, 128, 256]
READY = "Application initialization completed"

ARGS = None


def the_deb():
    found = glob.glob(os.path.join(ARGS.deb_dir, "*.deb"))
    if len(found) != 1:
        raise AssertionError(f"expected one .deb in {ARGS.deb_dir}, found {found}")
    return found[0]


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def png_size(path):
    with open(path, "rb") as f:
        return check_resources.png_size(f.read(24))


def depends_names(field):
    """Package names of a Depends field, alternatives included."""
    names = set()
    for clause in field.split(","):
        for alternative in clause.split("|"):
            name = alternative.strip().split(" ")[0].split(":")[0]
            if name:
                names.add(name)
    return names


def dep5_paragraphs(text):
    """The paragraphs of a machine-readable copyright file, each a dict of
    field name to value (continuation lines joined with newlines)."""
    paragraphs = []
    for block in text.strip("\n").split("\n\n"):
        fields, name = {}, None
        for line in block.split("\n"):
            if line.startswith((" ", "\t")):
                fields[name] += "\n" + line[1:]
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def build():
    shutil.rmtree(ARGS.deb_dir, ignore_errors=True)
    os.makedirs(ARGS.deb_dir)
    # cpack installs the already built tree into its own staging folder in
    # deb-dir; it rebuilds nothing that is up to date.
    result = subprocess.run([ARGS.cpack, "-G", "DEB", "--config", os.path.join(ARGS.build_dir, "CPackConfig.cmake"),
                             "-B", ARGS.deb_dir], cwd=ARGS.build_dir)
    if result.returncode != 0:
        return result.returncode
    print("built", the_deb())
    return 0


class PackageContents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = the_deb()
        cls.root = tempfile.mkdtemp(prefix="orvalis-deb-")
        cls.files = os.path.join(cls.root, "files")
        cls.control = os.path.join(cls.root, "control")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.files], check=True)
        subprocess.run(["dpkg-deb", "-e", cls.deb, cls.control], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name], check=True).stdout.strip()

    def test_control_fields_declare_the_runtime_packages(self):
        self.assertEqual(self.field("Package"), PACKAGE)
        self.assertEqual(self.field("Version"), ARGS.version)
        arch = run(["dpkg", "--print-architecture"], check=True).stdout.strip()
        self.assertEqual(self.field("Architecture"), arch)
        depends = self.field("Depends")
        names = depends_names(depends)
        # Qt 6 widgets, OpenSSL 3, libssh 0.10 and setcap for the postinst.
        for wanted in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "libssl3", "libssh-4", "libcap2-bin"):
            with self.subTest(package=wanted):
                self.assertIn(wanted, names, depends)
        self.assertRegex(depends, r"libssh-4 \(>= 0\.10")
        self.assertEqual(self.field("Maintainer"), ARGS.maintainer)

    def test_copyright_file_gives_every_packaged_file_a_licence(self):
        doc = os.path.join(self.files, "usr", "share", "doc", PACKAGE)
        with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
            header, *paragraphs = dep5_paragraphs(f.read())
        self.assertEqual(header["Format"], "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(header["Upstream-Contact"], ARGS.maintainer)
        files = [p for p in paragraphs if "Files" in p]
        # Every licence named is spelt out, in its paragraph or a stand-alone one.
        texts = {p["License"].split("\n")[0] for p in paragraphs if "Files" not in p}
        for p in files:
            name, _, text = p["License"].partition("\n")
            with self.subTest(licence=name):
                self.assertTrue(text.strip() or name in texts, p)
        # The last paragraph whose pattern matches a file gives its licence.
        def licence(path):
            found = None
            for p in files:
                if any(fnmatch.fnmatchcase(path, pattern) for pattern in p["Files"].split()):
                    found = p["License"].split("\n")[0]
            return found

        self.assertEqual(licence("usr/bin/" + EXE_NAME), "all-rights-reserved")
        for root, _, names in os.walk(self.files):
            for name in names:
                path = os.path.relpath(os.path.join(root, name), self.files)
                with self.subTest(path=path):
                    wanted = ("OFL-1.1" if name.startswith("NotoSansKR-")
                              else "GPL-3 with Qt-1.0 exception" if name.endswith(".qm")
                              else "all-rights-reserved")
                    self.assertEqual(licence(path), wanted)

    def test_changelog_names_this_version_and_the_maintainer(self):
        path = os.path.join(self.files, "usr", "share", "doc", PACKAGE, "changelog.gz")
        with gzip.open(path, "rt", encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], f"{PACKAGE} ({ARGS.version}) unstable; urgency=medium")
        trailer = [line for line in lines if line.startswith(" -- ")]
        self.assertEqual(len(trailer), 1, lines)
        who, _, when = trailer[0][4:].partition("  ")
        self.assertEqual(who, ARGS.maintainer)
        self.assertIsNotNone(email.utils.parsedate_to_datetime(when))

    def test_lintian_finds_no_error(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed")
        result = run(["lintian", "--no-tag-display-limit", self.deb])
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], result.stdout + result.stderr)

    def test_program_finds_its_resources_beside_the_packaged_executable(self):
        usr = os.path.join(self.files, "usr")
        resources = os.path.join(usr, "share", "OrvalisScanUtility", "src", "resources")
        faults = check_resources.check_tree(resources, ARGS.with_font, ARGS.with_qt_ko)
        self.assertEqual(faults, [])
        exe = os.path.join(usr, "bin", EXE_NAME)
        self.assertTrue(os.access(exe, os.X_OK))

        # The packaged program itself, started from another folder, takes the
        # icon and the font from the tree unpacked beside it.
        env = TempEnv()
        self.addCleanup(env.cleanup)
        p = Program([exe], env.environ(), cwd=env.tmp)
        try:
            p.wait_for(READY)
        finally:
            rc = p.stop()
        self.assertEqual(rc, 0, p.output())
        self.assertIn("Application icon set from: " + os.path.join(resources, "icons", "ico.png"), p.output())
        if ARGS.with_font:
            self.assertIn("Font loaded successfully: ", p.output())
        if ARGS.with_qt_ko:
            self.assertIn("Qt 한국어 번역 적용: " + os.path.join(resources, "translations", "qtbase_ko.qm"), p.output())

    def test_menu_entry_is_valid_and_names_the_program_and_its_icon(self):
        entry = os.path.join(self.files, "usr", "share", "applications", ENTRY)
        check = run(["desktop-file-validate", entry])
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
        parser = configparser.ConfigParser(interpolation=None, strict=True)
        parser.optionxform = str
        parser.read(entry, encoding="utf-8")
        desktop = parser["Desktop Entry"]
        self.assertEqual(desktop["Type"], "Application")
        self.assertEqual(desktop["Name"], "Orvalis Printer Receiver")
        self.assertEqual(desktop["Exec"].split()[0], EXE_NAME)
        self.assertTrue(os.path.isfile(os.path.join(self.files, "usr", "bin", desktop["Exec"].split()[0])))

        icon = desktop["Icon"]
        hicolor = os.path.join(self.files, "usr", "share", "icons", "hicolor")
        for side in HICOLOR_SIDES:
            with self.subTest(side=side):
                self.assertEqual(png_size(os.path.join(hicolor, f"{side}x{side}", "apps", icon + ".png")),
                                 (side, side))
        with open(os.path.join(hicolor, "scalable", "apps", icon + ".svg"), encoding="utf-8") as f:
            self.assertIn("<svg", f.read())

    def test_postinst_grants_the_port_capability_or_warns_but_never_fails(self):
        postinst = os.path.join(self.control, "postinst")
        self.assertTrue(os.access(postinst, os.X_OK))
        exe = "/usr/bin/" + EXE_NAME
        # (case, setcap stand-in or None, expected warning, setcap called)
        cases = [
            ("setcap missing", None, "setcap not found", False),
            ("no extended attributes", "echo \"Failed to set capabilities on file '$2' (Operation not supported)\" >&2\n"
             "exit 1", "(Failed to set capabilities on file '" + exe + "' (Operation not supported))", True),
            ("granted", "exit 0", None, True),
        ]
        for name, body, warning, called in cases:
            with self.subTest(case=name), tempfile.TemporaryDirectory() as bin_dir:
                calls = os.path.join(bin_dir, "calls")
                if body is not None:
                    fake = os.path.join(bin_dir, "setcap")
                    with open(fake, "w") as f:
                        f.write(f"#!/bin/sh\necho \"$@\" >> {calls}\n{body}\n")
                    os.chmod(fake, 0o755)
                # Only the stand-in on PATH, so the real setcap stays out of reach.
                result = run(["/bin/sh", postinst, "configure", ""], env={"PATH": bin_dir})
                self.assertEqual(result.returncode, 0, result.stderr)
                if warning is None:
                    self.assertEqual(result.stderr, "")
                else:
                    self.assertIn("warning", result.stderr)
                    self.assertIn(warning, result.stderr)
                    self.assertIn("ports below 1024 stay closed", result.stderr)
                if called:
                    with open(calls) as f:
                        self.assertEqual(f.read(), f"cap_net_bind_service=+ep {exe}\n"
                                                   f"cap_net_bind_service=+ep {exe}-headless\n")
                else:
                    self.assertFalse(os.path.exists(calls))


def port_21_free():
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("0.0.0.0", 21))
        except OSError:
            return False
    return True


def file_capabilities_kept(folder):
    """Whether setcap works on a file in `folder` (it needs extended attributes)."""
    with tempfile.NamedTemporaryFile(dir=folder, prefix=".orvalis-probe-") as probe:
        return run(["setcap", "cap_net_bind_service=+ep", probe.name]).returncode == 0


def installed_packages():
    out = run(["dpkg-query", "-W", "-f", "${binary:Package} ${db:Status-Abbrev}\n"], check=True).stdout
    return {line.split()[0] for line in out.splitlines() if len(line.split()) > 1 and line.split()[1] == "ii"}


def apt_get(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    # Another apt run (an unattended upgrade) may hold the lock for a while.
    return run(["apt-get", "-y", "-o", "DPkg::Lock::Timeout=300", *args], env=env)


class InstalledPackage(unittest.TestCase):
    """Installs the package on this machine, as CI's fresh Debian does, and
    leaves the machine as it was."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("installing a package needs root or a password-less sudo")
        for tool in ("apt-get", "dpkg-query", "setpriv", "setcap", "getcap", "desktop-file-validate"):
            if not shutil.which(tool):
                self.skipTest(f"{tool} is not available")
        if run(["dpkg-query", "-W", PACKAGE]).returncode == 0:
            self.skipTest(f"{PACKAGE} is already known to dpkg here; left alone")
        if os.path.lexists("/usr/bin/" + EXE_NAME):
            self.skipTest(f"/usr/bin/{EXE_NAME} exists already; left alone")
        if not port_21_free():
            self.skipTest("port 21 is taken on this machine")
        if not file_capabilities_kept("/usr/bin"):
            self.skipTest("the file system of /usr/bin keeps no file capabilities")

    def test_installed_program_serves_port_21_to_an_ordinary_user_and_goes_away_again(self):
        deb = os.path.abspath(the_deb())
        before = installed_packages()
        try:
            install = apt_get("install", "--no-install-recommends", deb)
            self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
            self.serve_port_21(install.stdout + install.stderr)
        finally:
            removal = apt_get("purge", PACKAGE, *sorted(installed_packages() - before - {PACKAGE}))
        self.assertEqual(removal.returncode, 0, removal.stdout + removal.stderr)
        self.assertNotEqual(run(["dpkg-query", "-W", PACKAGE]).returncode, 0, "dpkg still knows the package")
        self.assertEqual(installed_packages(), before)
        for path in ("/usr/bin/" + EXE_NAME, "/usr/bin/" + EXE_NAME + "-headless", "/usr/share/OrvalisScanUtility",
                     "/usr/share/applications/" + ENTRY):
            self.assertFalse(os.path.lexists(path), path)

    def serve_port_21(self, apt_output):
        exe = "/usr/bin/" + EXE_NAME
        status = run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}", PACKAGE]).stdout.strip()
        self.assertEqual(status, "ii")
        check = run(["desktop-file-validate", "/usr/share/applications/" + ENTRY])
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
        for program in (exe, exe + "-headless"):
            self.assertIn("cap_net_bind_service", run(["getcap", program]).stdout, apt_output)

        nobody = pwd.getpwnam("nobody")
        env = TempEnv(owner_uid=nobody.pw_uid, owner_gid=nobody.pw_gid)
        self.addCleanup(env.cleanup)
        folder = os.path.join(env.home, "scan")
        config = os.path.join(env.home, ".config", "OrvalisScanUtility")
        os.makedirs(config)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"ftp": {"port": 21, "folder": folder, "username": "scanner", "password": "s3cret!"}}, f)
        for dirpath, _, files in os.walk(env.home):
            for path in [dirpath, *(os.path.join(dirpath, name) for name in files)]:
                os.chown(path, nobody.pw_uid, nobody.pw_gid)

        argv = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups",
                exe, "--headless", "--server", "ftp"]
        server = Program(argv, env.environ(), cwd=env.tmp)
        try:
            server.wait_for("FTP server started on port 21", timeout=60)
            payload = os.urandom(512 * 1024 + 3)
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", 21, timeout=30)
            ftp.login("scanner", "s3cret!")
            ftp.storbinary("STOR from-the-package.pdf", io.BytesIO(payload))
            ftp.quit()
            self.assertEqual(server.stop(signal.SIGTERM), 0, server.output())
        finally:
            if server.proc.poll() is None:
                server.kill_and_release()
        received = os.path.join(folder, "from-the-package.pdf")
        with open(received, "rb") as f:
            self.assertEqual(f.read(), payload)
        self.assertEqual(os.stat(received).st_uid, nobody.pw_uid)


def run_group(case):
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun and len(result.skipped) == result.testsRun:
        for test, reason in result.skipped:
            print(f"SKIPPED {test.id()}: {reason}")
        return SKIPPED
    return 0


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=["build", "contents", "install"])
    parser.add_argument("--deb-dir", required=True)
    parser.add_argument("--build-dir")
    parser.add_argument("--cpack")
    parser.add_argument("--version")
    parser.add_argument("--maintainer")
    parser.add_argument("--with-font", action="store_true")
    parser.add_argument("--with-qt-ko", action="store_true")
    ARGS = parser.parse_args()
    if ARGS.group == "build":
        return build()
    if ARGS.group == "contents":
        return run_group(PackageContents)
    if os.geteuid() != 0 and shutil.which("sudo") and run(["sudo", "-n", "true"]).returncode == 0:
        os.execvp("sudo", ["sudo", "-n", "--", sys.executable, os.path.abspath(__file__), *sys.argv[1:]])
    return run_group(InstalledPackage)


if __name__ == "__main__":
    sys.exit(main())
