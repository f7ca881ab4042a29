"""Control-connection behaviour: login, pre-login commands, parsing, the
command gate, folder commands and the path confinement."""

import ftplib
import io
import os
import socket

from engine_support import HOST, UNDER_WINE, EngineTestCase, RawClient, TestServer, posix_only


class Login(EngineTestCase):
    def test_user_always_answers_331_and_only_the_right_password_logs_in(self):
        cases = [
            ("bob", "s3cret-pw", "230"),
            ("bob", "wrong", "530"),
            ("bob", "", "530"),
            ("anonymous", "me@example.com", "530"),  # no anonymous account here
            ("nobody", "s3cret-pw", "530"),
        ]
        for user, password, expected in cases:
            with self.subTest(user=user, password=password):
                c = self.raw()
                self.assertTrue(c.reply().startswith("220"))
                self.assertTrue(c.cmd("USER " + user).startswith("331"))
                self.assertTrue(c.cmd("PASS " + password).startswith(expected))
                c.close()
        self.assertEqual(self.server.hooks("on_login"), ["bob"])
        self.server.wait_hook("on_login_failed", "nobody")
        self.assertEqual(sorted(self.server.hooks("on_login_failed")), ["anonymous", "bob", "bob", "nobody"])

    def test_login_message_and_quit_message(self):
        f = self.server.ftp(login=False)
        self.assertEqual(f.login(self.server.user, self.server.password), "230 Welcome bob.")
        self.assertEqual(f.quit(), "221 Bye bob.")

    def test_repeated_failures_close_the_connection(self):
        c = self.raw()
        c.reply()
        for _ in range(2):
            c.cmd("USER bob")
            self.assertTrue(c.cmd("PASS bad").startswith("530"))
        c.cmd("USER bob")
        self.assertTrue(c.cmd("PASS bad").startswith("530"))
        self.assertTrue(c.reply().startswith("421"))
        self.assertTrue(c.closed_by_peer())

    def test_pass_before_user_and_commands_before_login(self):
        c = self.raw()
        c.reply()
        self.assertTrue(c.cmd("PASS x").startswith("503"))
        for command in ("PWD", "CWD /", "LIST", "STOR a", "RETR a", "PASV", "MKD x", "DELE a", "SIZE a", "STAT"):
            with self.subTest(command=command):
                self.assertTrue(c.cmd(command).startswith("530"))
        self.assertEqual(os.listdir(self.server.home), [])

    def test_password_never_in_output(self):
        f = self.server.ftp()
        f.quit()
        c = self.raw()
        c.reply()
        c.cmd("USER bob")
        c.cmd("PASS another-secret")
        c.close()
        self.server.wait_hook("on_login_failed")
        out = self.server.output()
        self.assertNotIn("s3cret-pw", out)
        self.assertNotIn("another-secret", out)


class AnonymousLogin(EngineTestCase):
    server_kwargs = {"user": None, "anonymous": True}

    def test_anonymous_with_any_password(self):
        for password in ("", "guest", "x@y"):
            with self.subTest(password=password):
                c = self.raw()
                c.reply()
                self.assertTrue(c.cmd("USER anonymous").startswith("331"))
                self.assertTrue(c.cmd("PASS " + password).startswith("230"))
                c.close()


class PreLoginCommands(EngineTestCase):
    def test_answered_before_login(self):
        c = self.raw()
        c.reply()
        cases = [
            ("OPTS UTF8 ON", "200"),  # Windows ftp.exe sends it before USER
            ("opts utf8 on", "200"),
            ("FEAT", "211"),
            ("SYST", "215"),
            ("NOOP", "200"),
            ("HELP", "214"),
            ("HELP stor", "214"),
        ]
        for command, code in cases:
            with self.subTest(command=command):
                self.assertTrue(c.cmd(command).startswith(code))
        feat = c.cmd("FEAT")
        for feature in ("UTF8", "EPSV", "EPRT", "MLST type*;size*;modify*;perm*;unique*;", "REST STREAM", "SIZE",
                        "MDTM"):
            self.assertIn("\n " + feature, feat)
        self.assertTrue(c.cmd("QUIT").startswith("221"))
        self.assertTrue(c.closed_by_peer())


class Parsing(EngineTestCase):
    def test_forgiving_verbs_and_arguments(self):
        c = self.raw()
        c.reply()
        c.cmd("user bob")
        self.assertTrue(c.cmd("pass s3cret-pw").startswith("230"))
        cases = [
            ("type i", "200"), ("TYPE A N", "200"), ("TYPE L8", "200"), ("TYPE L 8", "200"), ("Type A", "200"),
            ("TYPE X", "504"), ("MODE S", "200"), ("mode s", "200"), ("MODE B", "504"), ("STRU F", "200"),
            ("STRU R", "504"), ("ALLO 1000", "202"), ("CWD /", "250"), ("", None), ("   ", None),
            ("XYZZY", "500"), ("REST abc", "501"), ("PORT 1,2,3", "501"),
        ]
        for command, code in cases:
            with self.subTest(command=command):
                if code is None:
                    c.send(command + "\r\n")  # empty lines are ignored, no reply
                else:
                    self.assertTrue(c.cmd(command).startswith(code))
        self.assertTrue(c.cmd("NOOP").startswith("200"))  # nothing left unanswered

    def test_long_line_refused_and_session_goes_on(self):
        c = self.raw()
        c.reply()
        self.assertTrue(c.cmd("USER " + "a" * 5000).startswith("500"))
        self.assertTrue(c.cmd("NOOP").startswith("200"))
        c.cmd("USER bob")
        self.assertTrue(c.cmd("PASS s3cret-pw").startswith("230"))

    def test_nul_in_argument_refused(self):
        c = self.raw()
        c.reply()
        c.cmd("USER bob")
        c.cmd("PASS s3cret-pw")
        self.assertTrue(c.cmd(b"MKD a\x00b").startswith("501"))
        self.assertEqual(os.listdir(self.server.home), [])

    def test_http_verb_answered_and_closed(self):
        for request in ("GET / HTTP/1.1", "POST /upload HTTP/1.0", "CONNECT example.com:443 HTTP/1.1"):
            with self.subTest(request=request):
                c = self.raw()
                c.reply()
                self.assertTrue(c.cmd(request).startswith("500"))
                self.assertTrue(c.closed_by_peer())

    def test_telnet_prefix_before_abor(self):
        c = self.raw()
        c.reply()
        c.cmd("USER bob")
        c.cmd("PASS s3cret-pw")
        self.assertTrue(c.cmd(b"\xff\xf4\xff\xf2ABOR").startswith("225"))


class FolderCommands(EngineTestCase):
    @posix_only  # a Windows file name cannot hold a double quote
    def test_mkd_cwd_pwd_rmd_with_quotes(self):
        f = self.ftp()
        self.assertEqual(f.mkd('say "hi"'), '/say "hi"')
        self.assertTrue(os.path.isdir(self.server.path('say "hi"')))
        f.cwd('say "hi"')
        self.assertEqual(f.pwd(), '/say "hi"')
        raw = f.sendcmd("PWD")
        self.assertIn('"/say ""hi"""', raw)
        f.cwd("..")
        self.assertEqual(f.pwd(), "/")
        f.cwd('/say "hi"')
        f.sendcmd("CDUP")
        self.assertEqual(f.pwd(), "/")
        f.rmd('say "hi"')
        self.assertFalse(os.path.exists(self.server.path('say "hi"')))

    def test_dele_rnfr_rnto_checked_on_disk(self):
        self.write("a.pdf", b"A")
        os.makedirs(self.server.path("sub"))
        f = self.ftp()
        f.rename("a.pdf", "sub/b.pdf")
        self.assertFalse(os.path.exists(self.server.path("a.pdf")))
        self.assertEqual(self.read("sub/b.pdf"), b"A")
        f.delete("/sub/b.pdf")
        self.assertFalse(os.path.exists(self.server.path("sub", "b.pdf")))
        self.assertReply(550, f.delete, "missing.pdf")
        self.assertReply(550, f.rmd, "missing")
        self.assertReply(550, f.cwd, "missing")
        self.assertReply(503, f.sendcmd, "RNTO x")
        self.assertReply(550, f.sendcmd, "RNFR missing")
        self.assertReply(550, f.rmd, "/")

    def test_size_mdtm_mfmt_mlst(self):
        self.write("a.pdf", b"12345")
        f = self.ftp()
        self.assertEqual(f.size("a.pdf"), 5)
        self.assertReply(213, f.sendcmd, "MFMT 20200102030405 a.pdf")
        self.assertEqual(f.sendcmd("MDTM a.pdf"), "213 20200102030405")
        self.assertEqual(int(os.stat(self.server.path("a.pdf")).st_mtime), 1577934245)
        mlst = f.sendcmd("MLST a.pdf")
        self.assertIn("type=file;size=5;modify=20200102030405;", mlst)
        self.assertIn(" /a.pdf", mlst)

    def test_site_chmod_and_help(self):
        self.write("a.pdf", b"x")
        f = self.ftp()
        self.assertReply(200, f.sendcmd, "SITE CHMOD 600 a.pdf")
        if not UNDER_WINE:  # Windows keeps only the read-only attribute
            self.assertEqual(os.stat(self.server.path("a.pdf")).st_mode & 0o777, 0o600)
        self.assertReply(214, f.sendcmd, "SITE HELP")
        self.assertReply(501, f.sendcmd, "SITE CHMOD 999 a.pdf")


class Listings(EngineTestCase):
    def test_list_is_ls_long_and_mlsd_parses(self):
        self.write("a.pdf", b"12345")
        self.write("jobs/05/b.pdf", b"xy")
        os.utime(self.server.path("a.pdf"), (1577934245, 1577934245))  # 2020-01-02: older than six months
        f = self.ftp()
        lines = []
        f.retrlines("LIST", lines.append)
        self.assertEqual(len(lines), 2)
        a = [l for l in lines if l.endswith(" a.pdf")][0]
        self.assertRegex(a, r"^-rw-r--r-- +1 owner +group +5 Jan  2  2020 a\.pdf$")
        jobs = [l for l in lines if l.endswith(" jobs")][0]
        self.assertRegex(jobs, r"^drwx")
        for arg in ("LIST -a", "LIST -la", "LIST -l /"):
            with self.subTest(arg=arg):
                again = []
                f.retrlines(arg, again.append)
                self.assertEqual(sorted(again), sorted(lines))
        sub = []
        f.retrlines("LIST jobs/05", sub.append)
        self.assertEqual(len(sub), 1)
        self.assertTrue(sub[0].endswith(" b.pdf"))
        facts = dict(f.mlsd("/"))
        self.assertEqual(facts["a.pdf"]["type"], "file")
        self.assertEqual(facts["a.pdf"]["size"], "5")
        self.assertEqual(facts["a.pdf"]["modify"], "20200102030405")
        self.assertEqual(facts["jobs"]["type"], "dir")
        self.assertIn("perm", facts["a.pdf"])
        self.assertIn("unique", facts["a.pdf"])
        self.assertEqual(sorted(f.nlst()), ["a.pdf", "jobs"])
        self.assertReply(550, f.retrlines, "LIST missing")

    def test_list_of_recent_file_shows_time(self):
        self.write("now.pdf", b"x")
        f = self.ftp()
        lines = []
        f.retrlines("LIST", lines.append)
        self.assertRegex(lines[0], r" [A-Z][a-z][a-z] [ 0-9]\d \d\d:\d\d now\.pdf$")

    def test_stat_with_path_lists_over_control(self):
        self.write("a.pdf", b"x")
        f = self.ftp()
        reply = f.sendcmd("STAT /")
        self.assertTrue(reply.startswith("213-"))
        self.assertIn("a.pdf", reply)


class DataSetupRequired(EngineTestCase):
    def test_transfer_without_port_or_pasv_answers_425_at_once(self):
        self.write("a.pdf", b"x")
        c = self.raw()
        c.reply()
        c.cmd("USER bob")
        c.cmd("PASS s3cret-pw")
        for command in ("STOR new.pdf", "RETR a.pdf", "LIST", "NLST", "MLSD", "APPE a.pdf", "STOU"):
            with self.subTest(command=command):
                self.assertTrue(c.cmd(command).startswith("425"))
        self.assertFalse(os.path.exists(self.server.path("new.pdf")))

    def test_pipelined_replies_keep_their_order_after_a_held_epsv(self):
        # The EPSV reply is held back a moment; what follows must not pass it.
        c = self.raw()
        c.reply()
        c.cmd("USER bob")
        c.cmd("PASS s3cret-pw")
        c.send("EPSV\r\nNOOP\r\nPWD\r\n")
        self.assertTrue(c.reply().startswith("229 "))
        self.assertTrue(c.reply().startswith("200"))
        self.assertTrue(c.reply().startswith("257"))
        c.send("EPSV\r\n")
        port = int(c.reply().split("|||")[1].split("|")[0])
        c.send("STOR held.pdf\r\n")
        with socket.create_connection((HOST, port), timeout=30) as data:
            data.sendall(b"%PDF held")
        self.assertTrue(c.reply().startswith("150"))
        self.assertTrue(c.reply().startswith("226"))
        self.assertEqual(self.read("held.pdf"), b"%PDF held")


class Confinement(EngineTestCase):
    server_args = ("--drive-fs",)

    def test_paths_stay_in_home(self):
        outside = os.path.join(self.server.tmp, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "secret.txt"), "wb") as fh:
            fh.write(b"secret")
        # Under wine this machine's link is a folder with a reparse point
        # to the program, as a junction would be on Windows.
        os.symlink(outside, self.server.path("link-out"))
        f = self.ftp()
        # "../x" is resolved inside the FTP namespace: it lands in home.
        f.storbinary("STOR ../x.pdf", io.BytesIO(b"X"))
        self.assertEqual(self.read("x.pdf"), b"X")
        f.mkd("../../made")
        self.assertTrue(os.path.isdir(self.server.path("made")))
        # The subclass's ftp2fs can return paths above home; the gate refuses
        # them with 550 and touches nothing.
        refused = [
            ("STOR", "C:/a/../../evil.pdf"),
            ("MKD", "C:/a/../../evil"),
            ("RETR", "C:/a/../../outside/secret.txt"),
            ("DELE", "C:/a/../../outside/secret.txt"),
            ("RNFR", "C:/a/../../outside/secret.txt"),
            ("CWD", "C:/a/../../outside"),
            ("LIST", "C:/a/../../outside"),
            ("SIZE", "C:/a/../../outside/secret.txt"),
            ("MLST", "C:/a/../../outside"),
            ("STOR", "link-out/evil.pdf"),
            ("RETR", "link-out/secret.txt"),
            ("DELE", "/link-out/secret.txt"),
            ("CWD", "link-out"),
            ("LIST", "link-out"),
        ]
        c = self.raw()
        c.reply()
        c.cmd("USER bob")
        c.cmd("PASS s3cret-pw")
        for verb, path in refused:
            with self.subTest(verb=verb, path=path):
                c.cmd("PASV")
                self.assertTrue(c.cmd(verb + " " + path).startswith("550"))
        self.assertTrue(c.cmd("NOOP").startswith("200"))
        self.assertEqual(sorted(os.listdir(outside)), ["secret.txt"])
        self.assertEqual(sorted(os.listdir(self.server.tmp)), ["env", "home", "outside"] if os.path.exists(
            os.path.join(self.server.tmp, "env")) else ["home", "outside"])
        # The drive-prefix mapping itself: C:/scan/a.pdf is a.pdf in home.
        f.storbinary("STOR C:/scan/a.pdf", io.BytesIO(b"A"))
        self.assertEqual(self.read("a.pdf"), b"A")
        # C:/a.pdf maps to the home folder itself: the store fails.
        self.assertReply(550, f.storbinary, "STOR C:/a.pdf", io.BytesIO(b"A"))


class Permissions(EngineTestCase):
    server_args = ("--perm", "elr")

    def test_read_only_user_cannot_change_the_disk(self):
        self.write("a.pdf", b"x")
        f = self.ftp()
        for func, args in ((f.storbinary, ("STOR b.pdf", io.BytesIO(b"y"))), (f.mkd, ("d",)),
                           (f.delete, ("a.pdf",)), (f.rename, ("a.pdf", "c.pdf")),
                           (f.sendcmd, ("SITE CHMOD 600 a.pdf",)), (f.sendcmd, ("MFMT 20200101000000 a.pdf",))):
            with self.subTest(func=func.__name__, args=args[0]):
                self.assertReply(550, func, *args)
        self.assertEqual(sorted(os.listdir(self.server.home)), ["a.pdf"])
        data = []
        f.retrbinary("RETR a.pdf", data.append)
        self.assertEqual(b"".join(data), b"x")


class DirectoryMessage(EngineTestCase):
    server_args = ("--dirmsg", "Directory information.")

    def test_cwd_reply_carries_the_message(self):
        f = self.ftp()
        self.assertEqual(f.cwd("/"), "250 Directory information.")


if __name__ == "__main__":
    import unittest
    unittest.main()
