#!/usr/bin/env python3
"""Checks the shipped resource tree: every file the program loads is there,
images have the size their widgets are laid out for, and the ICO files hold
the icon sizes the platforms ask for.

usage:
  check_resources.py tree DIR [--with-font] [--with-qt-ko]
      DIR is a resources folder (<build>/src/resources or an installed one).
      --with-qt-ko: Qt's Korean catalogue translations/qtbase_ko.qm is shipped.
  check_resources.py install INSTALL_SCRIPT CMAKE [--with-font] [--with-qt-ko]
      runs the resources' install script with CMAKE into a temporary prefix, then checks
      <prefix>/share/OrvalisScanUtility/src/resources.
  check_resources.py font FONT_FILE FAMILY
      the font's family name, weight and coverage of the program's texts
      (needs fontTools).
"""

import os
import struct
import subprocess
import sys
import tempfile

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# (relative path, width, height). The button images take exactly their image's
# size on screen, so these sizes are part of the window's layout: the small
# buttons match the 27 px line edits next to them, the start and stop buttons
# fill the 30 px the tab leaves below its panel.
PNG_FILES = [
    ("imgs/check_on.png", 12, 12),        # check box indicator, 12 x 12
    ("imgs/check_on_dis.png", 12, 12),    # same, the box locked
    ("imgs/p_checkb.png", 72, 27),        # "포트확인"
    ("imgs/find_bot.png", 72, 27),        # "찾기"
    ("imgs/start_bbot.png", 104, 30),     # "서버 시작 ▶", server stopped
    ("imgs/start_bbot_s.png", 104, 30),   # same, server running
    ("imgs/stop_bbot.png", 104, 30),      # "서버 중지 II", server running
    ("imgs/stop_bbot_n.png", 104, 30),    # same, server stopped
    ("imgs/wellbg.png", 530, 398),        # whole window, stretched
    ("imgs/sbg.png", 506, 272),           # tab page inside its 2 px border
    ("imgs/tab_bg.png", 80, 25),          # tab at its widest, bar height
    ("imgs/tab_bg_off.png", 80, 25),
    ("imgs/logo.png", 92, 14),            # footer, 14 px high
    ("icons/ico.png", 256, 256),          # window and tray icon
    ("icons/bar.png", 16, 16),            # title bar icons, drawn at 16 x 16
    ("icons/xdot.png", 16, 16),
]

# Everything the window draws comes at twice the pixels too, for scaled
# screens: "<name>@2x.png" beside "<name>.png". The application icon is large
# enough as it is.
HIDPI_FILES = [(rel[:-len(".png")] + "@2x.png", 2 * w, 2 * h)
               for rel, w, h in PNG_FILES if rel != "icons/ico.png"]
PNG_FILES += HIDPI_FILES

ICO_FILES = [
    ("icons/ico.ico", [16, 24, 32, 48, 64, 128, 256]),
    ("32x32.ico", [32]),
    ("16x16.ico", [16]),
]

FONT_FILE = "NotoSansKR-Medium.ttf"

# Qt's own texts in Korean, and the magic number every Qt catalogue begins with.
QT_KO_FILE = "translations/qtbase_ko.qm"
QM_MAGIC = bytes.fromhex("3cb86418caef9c95cd211cbf60a1bddd")

# Every text drawn into an image or shown by the program in its own font must
# have glyphs in it; a missing one would show as an empty box.
PROGRAM_TEXTS = [
    "포트확인", "찾기", "서버 시작 ▶", "서버 중지 II", "Windows 시작 시 자동실행",
    "PC IP:", "포트:", "저장폴더:", "사용자명:", "비밀번호:", "확인중...", "확인됨",
    "포트사용중!!", "잘못된포트!!", "확인필요", "FTP 서버 실행중", "서버 중지됨",
    "메인창열기", "종료", "Orvalis Scan Utility", "Ver.1.02", "ORVALIS scan", "─",
]


def png_size(data: bytes) -> tuple[int, int]:
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        raise ValueError("not a PNG image")
    return struct.unpack(">II", data[16:24])


def ico_sizes(data: bytes) -> list[int]:
    """Sides of the entries of an ICO file, each checked against its image."""
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1 or count == 0:
        raise ValueError(f"bad ICO header (reserved {reserved}, type {kind}, count {count})")
    sides = []
    for i in range(count):
        w, h, _colours, _res, _planes, _bpp, size, offset = struct.unpack(
            "<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        w, h = w or 256, h or 256
        if offset + size > len(data):
            raise ValueError(f"entry {i} runs past the end of the file")
        if png_size(data[offset:offset + size]) != (w, h):
            raise ValueError(f"entry {i}: directory says {w}x{h}, image differs")
        if w != h:
            raise ValueError(f"entry {i}: {w}x{h} is not square")
        sides.append(w)
    return sorted(sides)


def check_tree(root: str, with_font: bool, with_qt_ko: bool = False) -> list[str]:
    faults = []
    for rel, width, height in PNG_FILES:
        path = os.path.join(root, rel)
        try:
            with open(path, "rb") as f:
                size = png_size(f.read(24))
            if size != (width, height):
                faults.append(f"{rel}: {size[0]}x{size[1]}, expected {width}x{height}")
        except (OSError, ValueError) as err:
            faults.append(f"{rel}: {err}")
    for rel, sides in ICO_FILES:
        try:
            with open(os.path.join(root, rel), "rb") as f:
                found = ico_sizes(f.read())
            if found != sides:
                faults.append(f"{rel}: sizes {found}, expected {sides}")
        except (OSError, ValueError, struct.error) as err:
            faults.append(f"{rel}: {err}")
    if with_font:
        path = os.path.join(root, FONT_FILE)
        if not os.path.isfile(path) or os.path.getsize(path) < 1_000_000:
            faults.append(f"{FONT_FILE}: missing or truncated")
    if with_qt_ko:
        try:
            with open(os.path.join(root, QT_KO_FILE), "rb") as f:
                if f.read(len(QM_MAGIC)) != QM_MAGIC:
                    faults.append(f"{QT_KO_FILE}: not a Qt catalogue")
        except OSError as err:
            faults.append(f"{QT_KO_FILE}: {err}")
    return faults


def check_install(script: str, cmake: str, with_font: bool, with_qt_ko: bool = False) -> list[str]:
    with tempfile.TemporaryDirectory() as prefix:
        run = subprocess.run([cmake, f"-DCMAKE_INSTALL_PREFIX={prefix}", "-P", script],
                             capture_output=True, text=True)
        if run.returncode != 0:
            return [f"install failed: {run.stderr.strip()}"]
        root = os.path.join(prefix, "share", "OrvalisScanUtility", "src", "resources")
        return check_tree(root, with_font, with_qt_ko)


def check_font(path: str, family: str) -> list[str]:
    from fontTools.ttLib import TTFont

    font = TTFont(path, lazy=True)
    name = font["name"]
    faults = []
    found = name.getDebugName(16) or name.getDebugName(1)
    if found != family:
        faults.append(f"family '{found}', expected '{family}'")
    if font["OS/2"].usWeightClass != 500:
        faults.append(f"weight {font['OS/2'].usWeightClass}, expected 500 (Medium)")
    cmap = font.getBestCmap()
    missing = sorted({ch for text in PROGRAM_TEXTS for ch in text if ord(ch) not in cmap})
    if missing:
        faults.append("no glyph for " + " ".join(f"{ch} (U+{ord(ch):04X})" for ch in missing))
    return faults


def main(argv: list[str]) -> int:
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    mode, target, rest = argv[1], argv[2], argv[3:]
    if mode == "tree":
        faults = check_tree(target, "--with-font" in rest, "--with-qt-ko" in rest)
    elif mode == "install" and rest:
        faults = check_install(target, rest[0], "--with-font" in rest[1:], "--with-qt-ko" in rest[1:])
    elif mode == "font" and len(rest) == 1:
        faults = check_font(target, rest[0])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for fault in faults:
        print(f"FAIL {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
