#!/usr/bin/env python3
"""Pack PNG images into a Windows icon file (.ico).

Each image is stored as a PNG entry, which Windows (Vista and later) and Qt's
ICO reader both accept; the directory entry takes the size from the PNG's own
header, so the entries always describe what they hold.

usage: make_ico.py OUTPUT.ico IMAGE.png [IMAGE.png ...]
"""

import os
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
MAX_ICO_SIDE = 256


def png_size(data: bytes, name: str) -> tuple[int, int]:
    # The IHDR chunk comes first: length, type, then width and height (big-endian).
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        raise ValueError(f"{name}: not a PNG image")
    width, height = struct.unpack(">II", data[16:24])
    if not (0 < width <= MAX_ICO_SIDE and 0 < height <= MAX_ICO_SIDE):
        raise ValueError(f"{name}: {width}x{height} does not fit in an icon entry")
    return width, height


def build_ico(images: list[tuple[str, bytes]]) -> bytes:
    images = sorted(images, key=lambda item: png_size(item[1], item[0]))
    header = struct.pack("<HHH", 0, 1, len(images))  # reserved, type 1 = icon, count
    offset = len(header) + 16 * len(images)
    entries, blobs = [], []
    for name, data in images:
        width, height = png_size(data, name)
        # A side of 256 is written as 0; colour count 0, reserved 0, one plane, 32 bpp.
        entries.append(struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset))
        blobs.append(data)
        offset += len(data)
    return header + b"".join(entries) + b"".join(blobs)


def main(argv: list[str]) -> int:
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    output, inputs = argv[1], argv[2:]
    try:
        images = []
        for path in inputs:
            with open(path, "rb") as f:
                images.append((path, f.read()))
        ico = build_ico(images)
    except (OSError, ValueError) as err:
        print(f"make_ico: {err}", file=sys.stderr)
        return 1
    tmp = output + ".part"
    with open(tmp, "wb") as f:
        f.write(ico)
    os.replace(tmp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
