#!/usr/bin/env python3
"""What the layer check reports and lets through, on small trees of its own."""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None


def run_on(files):
    """Runs the check on a tree of `files` (path below src/ -> text)."""
    with tempfile.TemporaryDirectory() as top:
        for path, text in files.items():
            full = os.path.join(top, "src", path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        result = subprocess.run([sys.executable, SCRIPT, "--source-dir", top], capture_output=True, text=True)
        return result.returncode, result.stdout


class LayerCheck(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (what, file, its text, refused)
            ("downwards", "ui/tab.cpp", '#include "config/settings_manager.h"\n', False),
            ("own folder without a path", "ui/tab.cpp", '#include "tab.h"\n', False),
            ("own room with its path", "ui/tab.cpp", '#include "ui/tab.h"\n', False),
            ("system header", "log/logger.cpp", "#include <spdlog/spdlog.h>\n", False),
            ("a folder that is not a room", "ftp/engine/x.cpp", '#include "asio/ssl.hpp"\n', False),
            ("upwards", "config/settings_manager.cpp", '#include "host/shortcuts.h"\n', True),
            ("sideways between the servers", "ftp/ftp_server.cpp", '#include "sftp/sftp_server.h"\n', True),
            ("the engine reaching the program's logger", "ftp/engine/server.cpp", '#include "log/logger.h"\n', True),
            ("the engine using the text library", "ftp/engine/server.cpp", '#include "log/log_text.h"\n', False),
            ("the window reaching into the engine", "ui/ftp_tab.cpp", '#include "ftp/engine/handler.h"\n', True),
            ("the managers using the engine", "ftp/ftp_server.cpp", '#include "ftp/engine/server.h"\n', False),
            ("engine internals from outside", "ftp/ftp_server.cpp", '#include "ftp/engine/detail/connection.h"\n',
             True),
            ("the platform using anything of ours", "platform/files_posix.cpp", '#include "log/logger.h"\n', True),
            ("an indented include", "log/x.cpp", '  #  include "config/settings_manager.h"\n', True),
        ]
        for what, path, text, refused in cases:
            with self.subTest(what):
                code, out = run_on({path: text})
                self.assertEqual(code, 1 if refused else 0, out)
                if refused:
                    self.assertIn(f"src/{path}:1:", out)

    def test_every_fault_is_reported_with_its_line(self):
        code, out = run_on({
            "log/logger.cpp": '#include "log/logger.h"\n\n#include "config/settings_manager.h"\n',
            "host/shortcuts.cpp": '#include "ui/main_window.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertIn("src/log/logger.cpp:3: log includes config/settings_manager.h", out)
        self.assertIn("src/host/shortcuts.cpp:1: host includes ui/main_window.h", out)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    args, rest = parser.parse_known_args()
    SCRIPT = args.script
    unittest.main(argv=[sys.argv[0]] + rest)
