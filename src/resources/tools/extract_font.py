#!/usr/bin/env python3
"""Extract one face of an OpenType collection (.ttc) into a single font file.

The program ships the Korean face of Noto Sans CJK Medium as its application
font. Debian only packages the whole CJK collection, so the build pulls the
face out of it: the collection is searched for the face whose full name is
given, and that face is written as a stand-alone OpenType (CFF) font. Qt
registers such a font whatever its file extension.

With --family the face is given a family name of its own. The system usually
has the same CJK family installed in its other weights, and Qt would then draw
ordinary text in the system's Regular face instead of the shipped Medium one;
a family that only the shipped file has makes the application font the one
that is drawn. Only the naming records change: the glyphs, the copyright and
the licence records (SIL Open Font License) stay as they are.

usage: extract_font.py COLLECTION FULL_NAME OUTPUT [--family NEW_FAMILY]
"""

import os
import sys
import tempfile

from fontTools.ttLib import TTCollection, TTFont

FAMILY, UNIQUE_ID, FULL_NAME, POSTSCRIPT_NAME, TYPOGRAPHIC_FAMILY = 1, 3, 4, 6, 16


def rename_family(face: TTFont, new_family: str) -> None:
    name = face["name"]
    old_family = name.getDebugName(TYPOGRAPHIC_FAMILY) or name.getDebugName(FAMILY)
    old_ps = name.getDebugName(POSTSCRIPT_NAME)
    style = old_ps.split("-", 1)[1] if old_ps and "-" in old_ps else ""
    new_ps = new_family.replace(" ", "") + (f"-{style}" if style else "")
    for record in name.names:
        text = record.toUnicode()
        if record.nameID in (FAMILY, FULL_NAME, TYPOGRAPHIC_FAMILY):
            record.string = text.replace(old_family, new_family)
        elif record.nameID in (UNIQUE_ID, POSTSCRIPT_NAME) and old_ps:
            record.string = text.replace(old_ps, new_ps)


def main(argv: list[str]) -> int:
    args = argv[1:]
    new_family = None
    if len(args) == 5 and args[3] == "--family":
        new_family = args[4]
        args = args[:3]
    if len(args) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    collection_path, full_name, output = args

    collection = TTCollection(collection_path, lazy=True)
    faces = [font["name"].getDebugName(FULL_NAME) for font in collection.fonts]
    if full_name not in faces:
        print(f"extract_font: no face named '{full_name}' in {collection_path}; "
              f"faces: {', '.join(str(f) for f in faces)}", file=sys.stderr)
        return 1
    face = collection.fonts[faces.index(full_name)]
    if new_family:
        rename_family(face, new_family)

    # Write next to the target and rename, so an interrupted build never
    # leaves a truncated font that the program would then fail to register.
    out_dir = os.path.dirname(os.path.abspath(output))
    os.makedirs(out_dir, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=out_dir, suffix=".part")
    os.close(fd)
    try:
        face.save(tmp)
        os.chmod(tmp, 0o644)  # mkstemp creates 0600; the font is shipped data
        os.replace(tmp, output)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
