#!/usr/bin/env python3
"""Finds file-system paths handled as narrow text outside the platform layer.

Inside the program paths are UTF-8 text, but std::filesystem, the file
streams and the C library read a plain char string in the system's narrow
encoding, which on Windows is the ANSI code page: a Korean folder name
then names a file that does not exist. So above src/platform a path is
made from text only through platform::utf8_path(), and turned back into
text only through platform::utf8_text() (or utf8_generic_text(), with '/'
on every system). This check reads the syntax
trees of the Linux build (its compile_commands.json) with clang-query and
reports, with their types known:

  path_from_narrow    a std::filesystem::path made from std::string,
                      std::string_view or char* (fs::path(s), fs::path p = s,
                      fs::exists(s), dir / s, p /= s, p.replace_filename(s))
  path_from_literal   the same, or a file stream opened, with a string
                      literal that is not ASCII (ASCII reads alike in every
                      code page)
  narrow_path_text    path::string() / generic_string() (the narrow form)
  file_stream_narrow  an ifstream/ofstream/fstream/filebuf opened with narrow text
  narrow_file_call    a C library file call (fopen, open, stat, remove, rename, ...)

Not checked: src/platform, and the *_posix.cpp sources, where the narrow
form is the system's own. A line that is safe as it is (text that is ASCII
by construction, say) is let through by a comment on it or on the line
above it:  // narrow-path-ok: <why>

    check-narrow-paths.py --build-dir BUILD [--source-dir TOP] [FILE...]

A string literal made by a macro is taken as ASCII (the build defines
program names that way). FILE limits the check to those sources, which need not be in the build's
compile_commands.json (the check's own test uses that, with --std-args).
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = "narrow-path-ok:"

QUERY = r'''
set output diag
set bind-root false
let narrowtype hasUnqualifiedDesugaredType(anyOf(recordType(hasDeclaration(classTemplateSpecializationDecl(hasAnyName("::std::basic_string", "::std::basic_string_view"), hasTemplateArgument(0, refersToType(asString("char")))))), pointerType(pointee(anyOf(asString("char"), asString("const char")))), arrayType(hasElementType(anyOf(asString("char"), asString("const char"))))))
let narrow ignoringImplicit(ignoringParenImpCasts(expr(hasType(narrowtype), unless(stringLiteral()))))
let literal ignoringImplicit(ignoringParenImpCasts(stringLiteral(hasType(narrowtype)).bind("path_from_literal")))
let fspath cxxRecordDecl(hasName("::std::filesystem::path"))
let pathsetters hasAnyName("operator/=", "operator+=", "operator=", "append", "concat", "assign", "replace_filename", "replace_extension")
let fstreams cxxRecordDecl(hasAnyName("::std::basic_ifstream", "::std::basic_ofstream", "::std::basic_fstream", "::std::basic_filebuf"))
let ours unless(isExpansionInSystemHeader())
match cxxConstructExpr(ours, hasDeclaration(cxxConstructorDecl(ofClass(fspath))), hasArgument(0, narrow)).bind("path_from_narrow")
match cxxMemberCallExpr(ours, callee(cxxMethodDecl(ofClass(fspath), pathsetters)), hasAnyArgument(narrow)).bind("path_from_narrow")
match cxxOperatorCallExpr(ours, callee(cxxMethodDecl(ofClass(fspath), pathsetters)), hasArgument(1, narrow)).bind("path_from_narrow")
match cxxConstructExpr(ours, hasDeclaration(cxxConstructorDecl(ofClass(fspath))), hasArgument(0, literal))
match cxxMemberCallExpr(ours, callee(cxxMethodDecl(ofClass(fspath), pathsetters)), hasAnyArgument(literal))
match cxxOperatorCallExpr(ours, callee(cxxMethodDecl(ofClass(fspath), pathsetters)), hasArgument(1, literal))
match cxxMemberCallExpr(ours, callee(cxxMethodDecl(ofClass(fspath), hasAnyName("string", "generic_string")))).bind("narrow_path_text")
match cxxConstructExpr(ours, hasDeclaration(cxxConstructorDecl(ofClass(fstreams))), hasArgument(0, narrow)).bind("file_stream_narrow")
match cxxMemberCallExpr(ours, callee(cxxMethodDecl(ofClass(fstreams), hasName("open"))), hasArgument(0, narrow)).bind("file_stream_narrow")
match cxxConstructExpr(ours, hasDeclaration(cxxConstructorDecl(ofClass(fstreams))), hasArgument(0, literal))
match cxxMemberCallExpr(ours, callee(cxxMethodDecl(ofClass(fstreams), hasName("open"))), hasArgument(0, literal))
match callExpr(ours, callee(functionDecl(hasAnyName("::fopen", "::fopen64", "::freopen", "::open", "::open64", "::openat", "::creat", "::stat", "::stat64", "::lstat", "::access", "::remove", "::rename", "::unlink", "::mkdir", "::rmdir", "::opendir", "::chdir", "::realpath", "::truncate", "::chmod", "::chown", "::utime", "::utimes", "::readlink", "::symlink", "::link", "::mkstemp", "::dlopen")))).bind("narrow_file_call")
'''

HINTS = {
    "path_from_narrow": "make the path with utf8_path()",
    "path_from_literal": "make the path with utf8_path() or from a u8\"\" literal",
    "narrow_path_text": "take the text with utf8_text() / utf8_generic_text()",
    "file_stream_narrow": "open the stream with a std::filesystem::path made by utf8_path()",
    "narrow_file_call": "use std::filesystem or the platform layer (src/platform)",
}

BINDING = re.compile(r'^(?P<file>.+?):(?P<line>\d+):(?P<col>\d+): note: "(?P<kind>\w+)" binds here$')
ERROR = re.compile(r'^(?P<file>.+?):(?P<line>\d+):(?P<col>\d+): (?:fatal )?error: (?P<text>.*)$')


def exempt(path, top):
    """True for the sources where the system's narrow form is right."""
    rel = os.path.relpath(path, top).replace(os.sep, "/")
    if not rel.startswith("src/"):
        return True
    return rel.startswith("src/platform/") or re.search(r"_posix\.(cpp|h)$", rel) is not None


def checked_sources(build_dir, top):
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as fh:
        entries = json.load(fh)
    files = []
    for entry in entries:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if not exempt(path, top) and path not in files:
            files.append(path)
    return files


def run_query(clang_query, build_dir, files, extra_args):
    """clang-query over `files`: its (bindings, errors)."""
    with tempfile.NamedTemporaryFile("w", suffix=".query", delete=False) as fh:
        fh.write(QUERY)
        query_file = fh.name
    try:
        # No warnings; Asio's coroutines, which it enables for GCC alone
        # (the build's compiler), also for clang.
        argv = [clang_query, "-f", query_file, "--extra-arg=-w", "--extra-arg=-DASIO_HAS_CO_AWAIT=1"]
        if build_dir:
            argv += ["-p", build_dir]
        argv += files
        if extra_args is not None:
            argv += ["--"] + extra_args
        proc = subprocess.run(argv, capture_output=True, text=True, errors="replace")
    finally:
        os.remove(query_file)
    bindings, errors = [], []
    for line in (proc.stdout + "\n" + proc.stderr).splitlines():
        m = BINDING.match(line)
        if m:
            bindings.append((os.path.normpath(m["file"]), int(m["line"]), int(m["col"]), m["kind"]))
            continue
        m = ERROR.match(line)
        if m:
            errors.append(line)
    if proc.returncode != 0 and not errors:
        errors.append("clang-query failed (%d): %s" % (proc.returncode, proc.stderr.strip()[-2000:]))
    return bindings, errors


def source_lines(path, cache):
    """The lines of `path` as bytes: clang counts columns in bytes."""
    if path not in cache:
        with open(path, "rb") as fh:
            cache[path] = fh.read().split(b"\n")
    return cache[path]


def let_through(lines, line):
    """True when the line, or a comment line just above it, carries the marker."""
    marker = MARKER.encode()
    if marker in lines[line - 1]:
        return True
    above = lines[line - 2].strip() if line >= 2 else b""
    return above.startswith(b"//") and marker in above


def literal_is_ascii(lines, line, col):
    """True when the string literal that starts at (line, col) is all ASCII.
    A literal that a macro gives (a program name the build defines) is not
    seen here and passes."""
    text = lines[line - 1][col - 1:]
    m = re.match(rb'(?:u8|u|U|L)?"((?:[^"\\]|\\.)*)"', text)
    if m is None:
        return re.match(rb"[A-Za-z_]\w*", text) is not None
    return all(b < 128 for b in m.group(1))


def findings(bindings, top, wanted):
    cache, seen, found = {}, set(), []
    for path, line, col, kind in bindings:
        if exempt(path, top) or (wanted and path not in wanted) or (path, line, col, kind) in seen:
            continue
        seen.add((path, line, col, kind))
        lines = source_lines(path, cache)
        if kind == "path_from_literal" and literal_is_ascii(lines, line, col):
            continue
        if let_through(lines, line):
            continue
        found.append((path, line, col, kind, lines[line - 1].decode("utf-8", "replace").strip()))
    return sorted(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", help="build folder with compile_commands.json")
    parser.add_argument("--source-dir", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--clang-query", default=shutil.which("clang-query") or shutil.which("clang-query-14"))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--std-args", nargs=argparse.REMAINDER,
                        help="compile FILEs with these arguments instead of the build's commands")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    if not args.clang_query:
        sys.exit("check-narrow-paths: clang-query not found (Debian package clang-tools, scripts/packages.txt)")
    top = os.path.abspath(args.source_dir)
    wanted = {os.path.abspath(f) for f in args.files}
    if args.files:
        files = sorted(wanted)
    elif args.build_dir:
        files = checked_sources(args.build_dir, top)
    else:
        sys.exit("check-narrow-paths: give --build-dir or the files to check")
    if not files:
        sys.exit("check-narrow-paths: no sources to check")

    # A few processes, each parsing its share of the sources.
    jobs = max(1, min(args.jobs, len(files)))
    shares = [files[i::jobs] for i in range(jobs)]
    build_dir = None if args.std_args is not None else args.build_dir
    bindings, errors = [], []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for b, e in pool.map(lambda share: run_query(args.clang_query, build_dir, share, args.std_args), shares):
            bindings += b
            errors += e
    fatal = [e for e in errors if " fatal error: " in e or e.startswith("clang-query failed")]
    if fatal:
        # A source that cannot be read at all is not checked: a failure too.
        print("check-narrow-paths: clang could not read every source:", file=sys.stderr)
        print("\n".join(fatal[:40]), file=sys.stderr)
        return 2
    if errors:
        # C++ that GCC takes and this clang does not (lambdas capturing
        # structured bindings, before clang 16): the rest is checked.
        print("check-narrow-paths: warning: parts clang could not read, not checked:", file=sys.stderr)
        print("\n".join(sorted(set(errors))[:40]), file=sys.stderr)
    found = findings(bindings, top, wanted)
    for path, line, col, kind, text in found:
        print("%s:%d:%d: %s: %s (%s; or mark a safe line '// %s <why>')"
              % (os.path.relpath(path, top), line, col, kind, text, HINTS[kind], MARKER))
    if found:
        print("check-narrow-paths: %d narrow path use(s) outside the platform layer" % len(found))
        return 1
    print("check-narrow-paths: %d sources, no narrow path use outside the platform layer" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
