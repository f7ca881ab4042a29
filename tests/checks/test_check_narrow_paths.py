"""scripts/check-narrow-paths.py on small sources: what it must report as a
narrow path use, what it must let through, and the sources it leaves alone.

The cases are compiled with the real platform helpers (src/platform/utf8_path.h),
one function per case in one file, so that one clang run checks them all.

    test_check_narrow_paths.py --script scripts/check-narrow-paths.py --source-dir TOP [--clang-query PATH]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None

PRELUDE = """\
#include "platform/utf8_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace orvalis;

std::string root_text();
#define PROGRAM_NAME "program.exe"
"""

# Each body runs with s (std::string), sv (std::string_view), cp (const
# char*), p (fs::path), op (std::optional<fs::path>) and names (a vector of
# std::string) at hand. Every line that must be reported ends in a comment
# naming what it must be reported as.
MUST_REPORT = [
    ("file size of a string", "std::error_code ec;\n(void)fs::file_size(s, ec);  // path_from_narrow"),
    ("exists of a char pointer", "(void)fs::exists(s.c_str());  // path_from_narrow"),
    ("a string returned by a call", "(void)fs::is_directory(root_text());  // path_from_narrow"),
    ("an element of a vector of strings", "(void)fs::exists(names[0]);  // path_from_narrow"),
    ("a path initialised from a string", "fs::path a = s;  // path_from_narrow\n(void)a;"),
    ("a path constructed from a string_view", "fs::path a(sv);  // path_from_narrow\n(void)a;"),
    ("a path in braces from a char pointer", "fs::path a{cp};  // path_from_narrow\n(void)a;"),
    ("std::filesystem::path spelled out", "(void)std::filesystem::path(s);  // path_from_narrow"),
    ("a temporary string", "(void)fs::exists(s + \".part\");  // path_from_narrow"),
    ("a folder joined with a string", "(void)(p / s);  // path_from_narrow"),
    ("/= with a string", "fs::path a = p;\na /= s;  // path_from_narrow"),
    ("+= with a string", "fs::path a = p;\na += s;  // path_from_narrow"),
    ("replace_filename with a string", "fs::path a = p;\na.replace_filename(s);  // path_from_narrow"),
    ("assignment of a string", "fs::path a;\na = s;  // path_from_narrow"),
    ("a Korean narrow literal", "(void)fs::exists(\"받은 문서\");  // path_from_literal"),
    ("a Korean literal joined", "(void)(p / \"스캔\");  // path_from_literal"),
    ("string() fed back into the file system",
     "(void)fs::exists(p.string());  // path_from_narrow narrow_path_text"),
    ("string() of a file name for a log line", "std::string t = p.filename().string();  // narrow_path_text\n(void)t;"),
    ("generic_string() through an optional", "(void)op->generic_string();  // narrow_path_text"),
    ("ifstream opened with a string", "std::ifstream in(s);  // file_stream_narrow"),
    ("ofstream opened with a char pointer", "std::ofstream out(s.c_str());  // file_stream_narrow"),
    ("fstream::open with a string", "std::fstream f;\nf.open(s);  // file_stream_narrow"),
    ("ifstream with a Korean literal", "std::ifstream in(\"설정.json\");  // path_from_literal"),
    ("fopen", "std::FILE* f = std::fopen(cp, \"rb\");  // narrow_file_call\n(void)f;"),
    ("stat", "struct stat st;\n(void)::stat(cp, &st);  // narrow_file_call"),
    ("remove", "(void)std::remove(cp);  // narrow_file_call"),
    ("rename", "(void)std::rename(cp, cp);  // narrow_file_call"),
]

MUST_PASS = [
    ("utf8_path into the file system", "std::error_code ec;\n(void)fs::file_size(platform::utf8_path(s), ec);"),
    ("utf8_path joined", "(void)(p / platform::utf8_path(s));"),
    ("utf8_text for a log line", "std::string t = platform::utf8_text(p.filename());\n(void)t;"),
    ("utf8_generic_text for a compared path",
     "std::string t = platform::utf8_generic_text(platform::utf8_path(sv));\n(void)t;"),
    ("a macro's ASCII literal", "(void)(p / PROGRAM_NAME);"),
    ("ASCII literals", "fs::path a = fs::path(\"src\") / \"resources\";\na += \".part\";\n"
                       "a.replace_extension(\".tmp\");\n(void)(p / \"server.crt\");"),
    ("a u8 literal", "fs::path a = u8\"받은 문서\";\n(void)a;"),
    ("wide and UTF-16 text", "fs::path a = L\"x\";\nfs::path b(std::u16string(u\"스캔\"));\n(void)a;\n(void)b;"),
    ("a file stream opened with a path", "std::ofstream out(p, std::ios::binary);\nstd::ifstream in(p / \"a.txt\");"),
    ("a file stream opened with an ASCII literal", "std::ifstream in(\"settings.json\");"),
    ("u8string", "std::u8string u = p.u8string();\n(void)u;"),
    ("std::remove of the algorithms", "std::vector<int> v;\nv.erase(std::remove(v.begin(), v.end(), 1), v.end());"),
    ("strings that never become paths", "std::string t = s + \".part\";\nstd::string_view u = t;\n(void)u;"),
    ("the marker on the line", "(void)fs::exists(s);  // narrow-path-ok: ASCII by construction"),
    ("the marker on the line above", "// narrow-path-ok: ASCII by construction\n(void)fs::exists(s);"),
]

KINDS = {"path_from_narrow", "path_from_literal", "narrow_path_text", "file_stream_narrow", "narrow_file_call"}
REPORT = re.compile(r"^(?P<file>[^:]+):(?P<line>\d+):(?P<col>\d+): (?P<kind>\w+): ")


def write_cases(path, cases):
    """Writes one function per case; returns, per case, its first and last
    line and the kinds expected on each line."""
    lines = PRELUDE.split("\n")
    spans = []
    for i, (_, body) in enumerate(cases):
        lines.append("void case_%d(const std::string& s, std::string_view sv, const char* cp, const fs::path& p,"
                     " std::optional<fs::path> op, const std::vector<std::string>& names) {" % i)
        first = len(lines) + 1
        expected = {}
        for row in body.split("\n"):
            lines.append("    " + row)
            m = re.search(r"//((?: \w+)+)$", row)
            if m and set(m.group(1).split()) <= KINDS:
                expected[len(lines)] = set(m.group(1).split())
        lines.append("    (void)s; (void)sv; (void)cp; (void)p; (void)op; (void)names;")
        lines.append("}")
        spans.append((first, len(lines), expected))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as fh:
        fh.write("\n".join(lines) + "\n")
    return spans


def run_check(top, files):
    argv = [sys.executable, ARGS.script, "--source-dir", top]
    if ARGS.clang_query:
        argv += ["--clang-query", ARGS.clang_query]
    argv += files + ["--std-args", "-std=c++20", "-I" + os.path.join(ARGS.source_dir, "src")]
    return subprocess.run(argv, capture_output=True, text=True, errors="replace", timeout=300)


def reported(out, name):
    """{line: {kind}} of the reports on the file `name`."""
    found = {}
    for row in out.splitlines():
        m = REPORT.match(row)
        if m and m["file"] == name:
            found.setdefault(int(m["line"]), set()).add(m["kind"])
    return found


class NarrowPathCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="narrow_paths_")
        cls.reports_file = "src/cases/reports.cpp"
        cls.passes_file = "src/cases/passes.cpp"
        cls.report_spans = write_cases(os.path.join(cls.top, cls.reports_file), MUST_REPORT)
        cls.pass_spans = write_cases(os.path.join(cls.top, cls.passes_file), MUST_PASS)
        # What the check leaves alone: the platform layer and POSIX-only sources.
        cls.exempt_files = ["src/platform/files_posix.cpp", "src/platform/paths_win.cpp", "src/sftp/local_file_posix.cpp"]
        for name in cls.exempt_files:
            write_cases(os.path.join(cls.top, name), MUST_REPORT[:3] + MUST_REPORT[-4:])
        cls.all = run_check(cls.top, [os.path.join(cls.top, f) for f in
                                      [cls.reports_file, cls.passes_file] + cls.exempt_files])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, True)

    def test_reports_each_narrow_use_as_what_it_is(self):
        self.assertEqual(self.all.returncode, 1, self.all.stdout + self.all.stderr)
        found = reported(self.all.stdout, self.reports_file)
        for (name, _), (first, last, expected) in zip(MUST_REPORT, self.report_spans):
            with self.subTest(name):
                got = {line: kinds for line, kinds in found.items() if first <= line <= last}
                self.assertEqual(got, expected, self.all.stdout + self.all.stderr)

    def test_lets_the_helpers_and_marked_lines_through(self):
        found = reported(self.all.stdout, self.passes_file)
        for (name, _), (first, last, _) in zip(MUST_PASS, self.pass_spans):
            with self.subTest(name):
                got = {line: kinds for line, kinds in found.items() if first <= line <= last}
                self.assertEqual(got, {}, self.all.stdout)

    def test_leaves_the_platform_layer_and_posix_sources_alone(self):
        for name in self.exempt_files:
            with self.subTest(name):
                self.assertEqual(reported(self.all.stdout, name), {}, self.all.stdout)

    def test_clean_sources_pass(self):
        clean = run_check(self.top, [os.path.join(self.top, self.passes_file)])
        self.assertEqual(clean.returncode, 0, clean.stdout + clean.stderr)

    def test_a_source_clang_cannot_read_fails(self):
        broken = os.path.join(self.top, "src", "broken.cpp")
        with open(broken, "w", encoding="utf-8") as fh:
            fh.write('#include "no/such/header.h"\nvoid f() {}\n')
        result = run_check(self.top, [broken])
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertIn("no/such/header.h", result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--clang-query")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
