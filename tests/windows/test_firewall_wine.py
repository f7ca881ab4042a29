"""The Windows Firewall rules of the installed program, in a wine prefix of
its own: wine's netsh accepts firewall commands and does nothing, so a
stand-in (netsh_log.cpp) in the prefix's system folder writes down what it is
asked. A silent install asks for the inbound allow rules of both executables
(domain and private profiles from anywhere, the public one from the local
subnet), after deleting what an earlier install or a dismissed prompt left;
a second install (an upgrade) ends with the same one set; the program's
elevated repair (--repair-firewall) and --firewall-rules add ask for the same;
the uninstaller removes them, before the files go.
"""

import argparse
import os
import shutil
import sys
import time
import unittest

from wine_support import WinePrefixCase

ARGS = None

APP = "OrvalisScanUtility"
WIN_DIR = rf"C:\Program Files\{APP}"
PROGRAMS = [rf"{WIN_DIR}\{APP}.exe", rf"{WIN_DIR}\{APP}-headless.exe"]
RULE = "Orvalis Printer Receiver"
PUBLIC_RULE = "Orvalis Printer Receiver (public, local subnet)"


def netsh(*args):
    return ("advfirewall", "firewall", *args)


# What every writing of the rules asks netsh, in order.
DELETES = [netsh("delete", "rule", f"name={RULE}"), netsh("delete", "rule", f"name={PUBLIC_RULE}")] + [
    netsh("delete", "rule", "name=all", "dir=in", f"program={p}") for p in PROGRAMS]
ADDS = [cmd for p in PROGRAMS for cmd in (
    netsh("add", "rule", f"name={RULE}", "dir=in", "action=allow", f"program={p}", "enable=yes",
          "profile=domain,private", "remoteip=any"),
    netsh("add", "rule", f"name={PUBLIC_RULE}", "dir=in", "action=allow", f"program={p}", "enable=yes",
          "profile=public", "remoteip=localsubnet"))]
WRITE_RULES = DELETES + ADDS


def apply(rules, command):
    """The rule set after one netsh command, as netsh advfirewall applies it:
    `add` appends a rule, `delete` removes every rule that matches all of its
    conditions (name=all matches any name; program paths compare without
    regard to case)."""
    assert command[:3] in (netsh("add")[:3], netsh("delete")[:3]) and command[3] == "rule", command
    fields = dict(arg.split("=", 1) for arg in command[4:])
    if command[2] == "add":
        return rules + [fields]

    def matches(rule):
        for key, value in fields.items():
            if key == "name" and value == "all":
                continue
            if rule.get(key, "").lower() != value.lower():
                return False
        return True
    return [r for r in rules if not matches(r)]


def rule_set(commands):
    rules = []
    for command in commands:
        rules = apply(rules, command)
    return sorted(tuple(sorted(r.items())) for r in rules)


class FirewallRules(WinePrefixCase):
    def setUp(self):
        # netsh.exe=n: wine runs the stand-in, not its builtin netsh.
        self.set_up_prefix(ARGS, "orvalis_firewall_wine_", dll_overrides="netsh.exe=n")
        # A 64-bit program finds the system folder's programs in system32.
        system32 = os.path.join(self.prefix, "drive_c", "windows", "system32")
        shutil.copyfile(ARGS.netsh, os.path.join(system32, "netsh.exe"))
        self.log = os.path.join(system32, "netsh.log")
        self.read = 0
        self.install_dir = os.path.join(self.prefix, "drive_c", "Program Files", APP)

    def asked(self):
        """The netsh commands asked since the last call."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as fh:
            lines = fh.read().splitlines()
        new, self.read = lines[self.read:], len(lines)
        return [tuple(line.split("\t")) for line in new]

    def test_install_upgrade_repair_and_uninstall(self):
        everything = []

        self.wine([ARGS.installer, "/S"])
        asked = self.asked()
        self.assertEqual(asked, WRITE_RULES)
        everything += asked
        self.assertEqual(len(rule_set(everything)), 4)
        self.assertEqual(rule_set(everything), rule_set(ADDS))

        # An upgrade (the same installer again) leaves one set.
        self.wine([ARGS.installer, "/S"])
        asked = self.asked()
        self.assertEqual(asked, WRITE_RULES)
        everything += asked
        self.assertEqual(rule_set(everything), rule_set(ADDS))

        # What the tab's repair runs elevated, and the installer's command.
        for argv in (["--repair-firewall"], ["--firewall-rules", "add"]):
            with self.subTest(argv=argv):
                r = self.wine([PROGRAMS[0], *argv], check=False)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                asked = self.asked()
                self.assertEqual(asked, WRITE_RULES)
                everything += asked
                self.assertEqual(rule_set(everything), rule_set(ADDS))
        r = self.wine([PROGRAMS[0], "--firewall-rules", "sideways"], check=False)
        self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
        self.assertEqual(self.asked(), [])

        self.wine([rf"{WIN_DIR}\Uninstall.exe", "/S"])
        # The uninstaller goes on from a copy of itself after the first
        # process has ended; the rules go before the files.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and os.path.exists(self.install_dir):
            time.sleep(0.5)
        self.assertFalse(os.path.exists(self.install_dir))
        asked = self.asked()
        self.assertEqual(asked, DELETES)
        everything += asked
        self.assertEqual(rule_set(everything), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--netsh", required=True, help="the stand-in netsh.exe (netsh_log.cpp)")
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--wineboot", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
