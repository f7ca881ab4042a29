#!/usr/bin/env python3
"""Checks that every include under src/ points at a room the including room
may use (docs/architecture.md draws the layers).

A room is a folder under src/ (ftp/engine counts as a room of its own, apart
from ftp/). An include written with a folder, `#include "log/logger.h"`,
names the room it reaches; an include without one stays inside the file's own
folder. Prints one line per include that reaches upwards or sideways, and
exits 1 when there is any."""

import argparse
import os
import re
import sys

# What each room may include besides itself. Everything not listed is refused.
ALLOWED = {
    "platform": set(),
    "log": {"platform"},
    "receive": {"platform"},
    "security": set(),
    "ftp/engine": {"platform", "log", "receive"},
    "activity": {"log"},
    "config": {"log", "platform"},
    "host": {"config", "log", "platform"},
    "servers": {"activity", "receive"},
    "ftp": {"ftp/engine", "servers", "host", "config", "activity", "security", "receive", "log", "platform"},
    "sftp": {"servers", "host", "config", "activity", "security", "receive", "log", "platform"},
    "ui": {"ftp", "servers", "host", "config", "activity", "receive", "log", "platform"},
    "app": {"ui", "ftp", "sftp", "servers", "host", "config", "activity", "security", "receive", "log", "platform"},
}

# The engine and the activity events may use the log room's text library
# only, not the program's log output.
LOG_TEXT_ONLY = {"ftp/engine", "activity"}
LOG_TEXT_HEADERS = {"log/log_text.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE = re.compile(r"\.(h|hpp|cpp|cc)$")


def room_of(relative_path):
    """The room of a file, given as a path below src/ with '/' separators."""
    parts = relative_path.split("/")
    if len(parts) < 2:
        return None
    if parts[0] == "ftp" and len(parts) > 2 and parts[1] == "engine":
        return "ftp/engine"
    return parts[0]


def reached_room(include):
    """The room an include names, or None when it names no room of ours."""
    room = room_of(include)
    return room if room in ALLOWED else None


def check(source_dir):
    src = os.path.join(source_dir, "src")
    faults = []
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if not SOURCE.search(name):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            room = room_of(relative)
            if room not in ALLOWED:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    include = m.group(1)
                    target = reached_room(include)
                    if target is None or target == room:
                        continue
                    allowed = target in ALLOWED[room]
                    if room in LOG_TEXT_ONLY and target == "log":
                        allowed = include in LOG_TEXT_HEADERS
                    # Engine internals stay inside the engine.
                    if "/detail/" in include and target == "ftp/engine":
                        allowed = False
                    if not allowed:
                        faults.append(f"src/{relative}:{number}: {room} includes {include} ({target})")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-dir", default=os.path.join(os.path.dirname(__file__), ".."))
    args = parser.parse_args()
    faults = check(args.source_dir)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) reach a room this room may not use (docs/architecture.md)")
        return 1
    print("every include points at a room below its own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
