"""Authenticode signing of what the Windows installer ships
(packaging/windows/sign.sh, signing.nsh), with a throw-away self-signed
code-signing certificate made here by openssl and checked by
`osslsigncode verify` against that certificate:
- sign.sh on copies of the built executables: signed in place, or on any
  failure (wrong password, missing password file or certificate, timestamp
  server down) left as they were, with a message that names the cause;
  without a certificate nothing is signed and one line says so;
- signing.nsh in a small installer: makensis fails when signing fails and
  leaves no unsigned installer behind;
- the real installer built signed into a temporary folder and installed
  silently under wine: the installed executables and uninstaller verify;
- the build folder's installer target, as CI builds it: one line says
  whether the build signs.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

from wine_support import free_port

ARGS = None
CERT = None
APP = "OrvalisScanUtility"
SIGN_VARIABLES = ("ORVALIS_SIGN_PKCS12", "ORVALIS_SIGN_PASSWORD_FILE", "ORVALIS_SIGN_TIMESTAMP_URL")
NOT_SIGNING = "not signing the executables, the uninstaller or the installer"


class Certificate:
    """A self-signed code-signing certificate, its PKCS#12 file and the
    password files, in a temporary folder."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="orvalis_signing_cert_")
        self.cert = self.path("cert.pem")
        self.key = self.path("key.pem")
        self.password = self.path("password.txt")
        self.wrong_password = self.path("wrong-password.txt")
        with open(self.password, "w", encoding="utf-8") as fh:
            fh.write("throw-away pass\n")
        with open(self.wrong_password, "w", encoding="utf-8") as fh:
            fh.write("not the password\n")
        run([ARGS.openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", self.cert,
             "-days", "7", "-subj", "/CN=Orvalis Test Signing", "-addext", "extendedKeyUsage=codeSigning",
             "-addext", "keyUsage=digitalSignature"], check=True)
        self.pkcs12 = self.export("cert.p12")

    def path(self, name):
        return os.path.join(self.dir, name)

    def export(self, name):
        """The certificate and key as a PKCS#12 file (another file each time:
        the salt is random)."""
        path = self.path(name)
        run([ARGS.openssl, "pkcs12", "-export", "-inkey", self.key, "-in", self.cert, "-out", path,
             "-passout", f"file:{self.password}"], check=True)
        return path

    def env(self, **variables):
        """The environment with this certificate and the given overrides
        (None removes a variable)."""
        values = {"ORVALIS_SIGN_PKCS12": self.pkcs12, "ORVALIS_SIGN_PASSWORD_FILE": self.password}
        values.update(variables)
        return sign_env(**values)


def sign_env(**variables):
    env = {k: v for k, v in os.environ.items() if k not in SIGN_VARIABLES}
    env.update({k: v for k, v in variables.items() if v is not None})
    return env


def run(argv, env=None, check=False):
    r = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False)
    if check and r.returncode != 0:
        raise AssertionError(f"{argv} failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return r


def verify(path):
    """osslsigncode verify against the throw-away certificate."""
    return run([ARGS.osslsigncode, "verify", "-CAfile", CERT.cert, "-in", path])


def read(path):
    with open(path, "rb") as fh:
        return fh.read()


def setUpModule():
    global CERT
    CERT = Certificate()


def tearDownModule():
    shutil.rmtree(CERT.dir, True)


class TestCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orvalis_signing_")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def assertSigned(self, path):
        r = verify(path)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("SHA256", r.stdout)
        self.assertIn("Orvalis Scan Utility", r.stdout)

    def assertUnsigned(self, path):
        r = verify(path)
        self.assertNotEqual(r.returncode, 0, r.stdout)
        self.assertIn("No signature found", r.stdout + r.stderr)


class SignScript(TestCase):
    """sign.sh on copies of both built executables."""

    def setUp(self):
        super().setUp()
        self.exes = []
        for exe in (ARGS.exe, ARGS.headless_exe):
            copy = os.path.join(self.tmp, os.path.basename(exe))
            shutil.copyfile(exe, copy)
            self.exes.append(copy)
        self.originals = {path: read(path) for path in self.exes}

    def sign(self, env, *options):
        return run([ARGS.sign, *options, *self.exes], env=env)

    def assertLeftAsTheyWere(self):
        self.assertEqual(sorted(os.listdir(self.tmp)), sorted(os.path.basename(p) for p in self.exes))
        for path in self.exes:
            self.assertEqual(read(path), self.originals[path], path)

    def test_signs_each_file_in_place(self):
        r = self.sign(CERT.env())
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.splitlines(), [f"sign: signed {p}" for p in self.exes])
        # No temporary file stays beside them.
        self.assertEqual(sorted(os.listdir(self.tmp)), sorted(os.path.basename(p) for p in self.exes))
        for path in self.exes:
            with self.subTest(os.path.basename(path)):
                self.assertSigned(path)

    def test_failures_leave_the_files_and_name_the_cause(self):
        missing = os.path.join(CERT.dir, "missing.p12")
        timestamp = f"http://127.0.0.1:{free_port()}/"
        cases = [
            ("wrong password", CERT.env(ORVALIS_SIGN_PASSWORD_FILE=CERT.wrong_password),
             f"the password in {CERT.wrong_password} (ORVALIS_SIGN_PASSWORD_FILE) does not open {CERT.pkcs12}"),
            ("no password file named", CERT.env(ORVALIS_SIGN_PASSWORD_FILE=None),
             "ORVALIS_SIGN_PASSWORD_FILE (the file holding its password) is not"),
            ("password file missing", CERT.env(ORVALIS_SIGN_PASSWORD_FILE=missing),
             f"ORVALIS_SIGN_PASSWORD_FILE names {missing}, which is not a readable file"),
            ("certificate missing", CERT.env(ORVALIS_SIGN_PKCS12=missing),
             f"ORVALIS_SIGN_PKCS12 names {missing}, which is not a readable file"),
            ("timestamp server down", CERT.env(ORVALIS_SIGN_TIMESTAMP_URL=timestamp),
             f"could not sign {self.exes[0]} with {CERT.pkcs12} (password from {CERT.password}, "
             f"timestamp {timestamp})"),
        ]
        for name, env, message in cases:
            with self.subTest(name):
                r = self.sign(env)
                self.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn(message, r.stderr)
                self.assertLeftAsTheyWere()

    def test_discard_on_failure_removes_what_was_not_signed(self):
        r = self.sign(CERT.env(ORVALIS_SIGN_PASSWORD_FILE=CERT.wrong_password), "--discard-on-failure")
        self.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn(f"sign: removed the unsigned {' '.join(self.exes)}", r.stderr)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_without_certificate_nothing_is_signed(self):
        r = self.sign(sign_env())
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        self.assertLeftAsTheyWere()
        for path in self.exes:
            with self.subTest(os.path.basename(path)):
                self.assertUnsigned(path)


class SigningState(TestCase):
    """sign.sh --state: the line a build prints, and the file whose change
    repacks the installer."""

    def setUp(self):
        super().setUp()
        self.state = os.path.join(self.tmp, "signing.txt")

    def state_run(self, env):
        r = run([ARGS.sign, "--state", self.state], env=env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout.splitlines()

    def written(self):
        with open(self.state, encoding="utf-8") as fh:
            return fh.read()

    def test_one_line_and_a_state_that_follows_the_certificate(self):
        self.assertEqual(self.state_run(sign_env()),
                         [f"sign: no certificate (ORVALIS_SIGN_PKCS12 is not set): {NOT_SIGNING}"])
        unsigned = self.written()

        self.assertEqual(self.state_run(CERT.env()),
                         [f"sign: signing the executables, the uninstaller and the installer with {CERT.pkcs12}"])
        signed = self.written()
        self.assertNotEqual(signed, unsigned)

        # The same certificate again: the file is not written (an old time stays).
        os.utime(self.state, ns=(10**18, 10**18))
        self.state_run(CERT.env())
        self.assertEqual(os.stat(self.state).st_mtime_ns, 10**18)

        # Another certificate at the same path, or a timestamp server, is a change.
        pkcs12 = CERT.export("other.p12")
        self.state_run(CERT.env(ORVALIS_SIGN_PKCS12=pkcs12))
        other = self.written()
        os.replace(pkcs12, CERT.pkcs12)
        self.state_run(CERT.env())
        self.assertNotIn(self.written(), (signed, other))
        lines = self.state_run(CERT.env(ORVALIS_SIGN_TIMESTAMP_URL="http://127.0.0.1:9/"))
        self.assertTrue(lines[0].endswith(", timestamp http://127.0.0.1:9/"), lines)
        self.assertIn("timestamp http://127.0.0.1:9/", self.written())

        self.state_run(sign_env())
        self.assertEqual(self.written(), unsigned)

    def test_a_certificate_that_cannot_be_read_fails_at_once(self):
        r = run([ARGS.sign, "--state", self.state], env=CERT.env(ORVALIS_SIGN_PASSWORD_FILE=None))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("ORVALIS_SIGN_PASSWORD_FILE", r.stderr)
        self.assertFalse(os.path.exists(self.state))


class NsisFinalize(TestCase):
    """signing.nsh in a small installer, with the defines the build passes
    to makensis."""

    def build(self, env, uninstaller):
        script = os.path.join(self.tmp, "small.nsi")
        with open(script, "w", encoding="utf-8") as fh:
            fh.write(textwrap.dedent(f"""\
                Unicode true
                !addincludedir "{os.path.dirname(ARGS.nsi)}"
                !include "signing.nsh"
                OutFile "${{OUTFILE}}"
                RequestExecutionLevel user
                Section
                """))
            if uninstaller:
                fh.write('WriteUninstaller "$INSTDIR\\Uninstall.exe"\nSectionEnd\nSection "Uninstall"\n')
            fh.write("SectionEnd\n")
        self.outfile = os.path.join(self.tmp, "small-setup.exe")
        return run([*ARGS.makensis, f"-DOUTFILE={self.outfile}", script], env=env)

    def test_signed_and_not(self):
        r = self.build(CERT.env(), uninstaller=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        signed = [line for line in r.stdout.splitlines() if line.startswith("sign: signed ")]
        # The uninstaller (a temporary file makensis packs) first, then the installer.
        self.assertEqual(len(signed), 2, r.stdout)
        self.assertEqual(signed[1], f"sign: signed {self.outfile}")
        self.assertSigned(self.outfile)

        r = self.build(sign_env(), uninstaller=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("sign:", r.stdout + r.stderr)
        self.assertUnsigned(self.outfile)

    def test_a_failed_signing_fails_makensis_and_leaves_no_installer(self):
        # With an uninstaller it is the uninstaller's signing that fails first;
        # without one the installer's.
        for uninstaller in (True, False):
            with self.subTest(uninstaller=uninstaller):
                r = self.build(CERT.env(ORVALIS_SIGN_PASSWORD_FILE=CERT.wrong_password), uninstaller)
                self.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("does not open", r.stdout + r.stderr)
                self.assertFalse(os.path.exists(self.outfile))


class SignedInstaller(TestCase):
    """The installer staged and packed as the build does, signed, into a
    temporary folder, then installed under wine."""

    def test_build_verify_and_install(self):
        stage = os.path.join(self.tmp, "stage")
        file_list = os.path.join(self.tmp, "installed-files.nsh")
        inputs = os.path.join(self.tmp, "stage-inputs.cmake")
        with open(inputs, "w", encoding="utf-8") as fh:
            fh.write(f'include("{ARGS.stage_inputs}")\nset(STAGE "{stage}")\nset(FILE_LIST "{file_list}")\n')
        env = CERT.env()
        r = run([ARGS.cmake, f"-DINPUTS={inputs}", "-P", ARGS.stage_script], env=env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        staged = [os.path.join(stage, f"{APP}.exe"), os.path.join(stage, f"{APP}-headless.exe")]
        self.assertEqual(r.stdout.splitlines(), [f"sign: signed {p}" for p in staged])

        installer = os.path.join(self.tmp, f"{APP}-Setup.exe")
        # Quick compression: the signature does not depend on it, and the
        # build's LZMA takes minutes on a small machine.
        quick = ["-X!pragma warning disable 8020", "-XSetCompressor /FINAL zlib"]
        r = run([*ARGS.makensis, *quick, f"-DOUTFILE={installer}", f"-DFILE_LIST={file_list}", ARGS.nsi], env=env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn(f"sign: signed {installer}", r.stdout.splitlines())
        self.assertSigned(installer)

        # The signed installer installs (its own integrity check passes with
        # the signature appended), and what it installed is signed: the
        # executables, and the uninstaller as !uninstfinalize signed it.
        install_dir = self.install_under_wine(installer)
        for name in (f"{APP}.exe", f"{APP}-headless.exe", "Uninstall.exe"):
            with self.subTest(name):
                self.assertSigned(os.path.join(install_dir, name))

    def install_under_wine(self, installer):
        """Installs silently into a wine prefix of its own; returns the
        installation folder."""
        prefix = os.path.join(self.tmp, "prefix")
        env = dict(sign_env(), WINEPREFIX=prefix, HOME=os.path.join(self.tmp, "home"), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml=")
        env.pop("WINEPATH", None)
        os.makedirs(env["HOME"])

        def wineserver(*options):
            subprocess.run([ARGS.wineserver, *options], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False, timeout=60)

        self.addCleanup(wineserver, "-w")
        self.addCleanup(wineserver, "-k")
        for argv in ([ARGS.wineboot, "-i"], [ARGS.wine, installer, "/S"]):
            r = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=300,
                               check=False)
            self.assertEqual(r.returncode, 0, (argv, r.stdout, r.stderr))
        return os.path.join(prefix, "drive_c", "Program Files", APP)


class BuildOutput(TestCase):
    """The build folder's installer target (up to date here: the fixture
    built it) says once whether it signs."""

    def test_one_line(self):
        r = run([ARGS.cmake, "--build", ARGS.build_dir, "--target", "installer"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = [line for line in r.stdout.splitlines()
                 if line.startswith(("sign: no certificate", "sign: signing the executables"))]
        self.assertEqual(len(lines), 1, r.stdout)
        if not os.environ.get("ORVALIS_SIGN_PKCS12"):
            self.assertIn(NOT_SIGNING, lines[0])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--sign", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--headless-exe", required=True)
    parser.add_argument("--osslsigncode", required=True)
    parser.add_argument("--openssl", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--stage-inputs", required=True)
    parser.add_argument("--stage-script", required=True)
    parser.add_argument("--nsi", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--wineboot", required=True)
    # makensis and the build's defines; the rest of the command line.
    parser.add_argument("--makensis", nargs=argparse.REMAINDER, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
