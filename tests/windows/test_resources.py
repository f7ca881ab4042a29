"""The Windows resources of a built executable, read back from the file:
its subsystem, the application icon, the version information and the
application manifest (src/app/windows). Needs no wine: the PE file is read
here directly.
"""

import argparse
import struct
import sys
import unittest
import xml.etree.ElementTree as ET

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
SUBSYSTEMS = {"gui": 2, "console": 3}
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"


class PeFile:
    """The optional header's subsystem and the resource tree of a PE image."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = {0x10B: optional + 96, 0x20B: optional + 112}.get(magic)
        if directories is None:
            raise ValueError(f"unknown optional header magic {magic:#x}")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset, raw_size))
        # The resource table is data directory 2.
        rva, size = struct.unpack_from("<II", data, directories + 8 * 2)
        self.resources = {}
        if size:
            self.root = self.offset(rva)
            self._walk(self.root, ())

    def offset(self, rva):
        for start, size, raw_offset, raw_size in self.sections:
            if start <= rva < start + size:
                if rva - start >= raw_size:
                    raise ValueError(f"RVA {rva:#x} lies in uninitialised data")
                return raw_offset + rva - start
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def _walk(self, directory, path):
        named, numbered = struct.unpack_from("<12xHH", self.data, directory)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
            if name & 0x80000000:
                at = self.root + (name & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                name = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            if target & 0x80000000:
                self._walk(self.root + (target & 0x7FFFFFFF), path + (name,))
            else:
                rva, size = struct.unpack_from("<II", self.data, self.root + target)
                at = self.offset(rva)
                # Type, name, language.
                self.resources[path + (name,)] = self.data[at:at + size]

    def of_type(self, kind):
        return {key[1:]: value for key, value in self.resources.items() if key[0] == kind}

    def one(self, kind, name):
        """The one resource of a type and name, in whatever language."""
        found = [value for (n, _), value in self.of_type(kind).items() if n == name]
        if len(found) != 1:
            raise AssertionError(f"{len(found)} resources of type {kind} named {name}")
        return found[0]


def icon_directory(data, entry, what):
    """The entries of an icon directory: an ICO file's, or an icon group's (the
    same header; its entries name RT_ICON ids instead of file offsets)."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if (reserved, kind) != (0, 1):
        raise ValueError(f"not {what}")
    size = struct.calcsize(entry)
    return [struct.unpack_from(entry, data, 6 + size * i) for i in range(count)]


def ico_images(data):
    """(width, height, bits per pixel, image bytes) of each entry of an ICO file."""
    return [(width or 256, height or 256, bits, data[offset:offset + size])
            for width, height, _, _, _, bits, size, offset in icon_directory(data, "<BBBBHHII", "an icon file")]


def group_icon_images(pe, name):
    """The same for an icon group of the executable."""
    images = []
    for width, height, _, _, _, bits, size, icon_id in icon_directory(pe.one(RT_GROUP_ICON, name), "<BBBBHHIH",
                                                                      "an icon group"):
        image = pe.one(RT_ICON, icon_id)
        if len(image) != size:
            raise AssertionError(f"icon {icon_id}: the group says {size} bytes, the resource has {len(image)}")
        images.append((width or 256, height or 256, bits, image))
    return images


def version_node(data, pos):
    """One node of a VS_VERSIONINFO tree: (key, value bytes, children), and where it ends."""
    align = lambda n: (n + 3) & ~3  # noqa: E731
    length, value_length, is_text = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key_end = pos + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos + 6:key_end].decode("utf-16-le")
    at = align(key_end + 2)
    # A text value's length counts UTF-16 units, a binary one's bytes.
    value = data[at:at + value_length * (2 if is_text else 1)]
    at = align(at + len(value))
    children = []
    while at < end:
        child, child_end = version_node(data, at)
        children.append(child)
        at = align(child_end)
    return (key, value, children), end


def text(value):
    return value.decode("utf-16-le").rstrip("\0")


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(ARGS.exe, "rb") as fh:
            cls.pe = PeFile(fh.read())
        with open(ARGS.ico, "rb") as fh:
            cls.ico = ico_images(fh.read())

    def test_subsystem(self):
        self.assertEqual(self.pe.subsystem, SUBSYSTEMS[ARGS.subsystem],
                         f"expected the {ARGS.subsystem} subsystem")

    def test_icon_is_the_rendered_application_icon(self):
        sides = [int(side) for side in ARGS.icon_sizes.split()]
        self.assertEqual([width for width, _, _, _ in self.ico], sides, "the rendered ico.ico itself")
        groups = sorted(name for name, _ in self.pe.of_type(RT_GROUP_ICON))
        # Explorer shows the group with the lowest id.
        self.assertEqual(groups, [1])
        images = group_icon_images(self.pe, 1)
        self.assertEqual([(w, h, bits) for w, h, bits, _ in images], [(w, h, bits) for w, h, bits, _ in self.ico])
        for (width, _, _, image), (_, _, _, rendered) in zip(images, self.ico):
            with self.subTest(side=width):
                self.assertEqual(image, rendered)

    def version_info(self):
        root, _ = version_node(self.pe.one(RT_VERSION, 1), 0)
        self.assertEqual(root[0], "VS_VERSION_INFO")
        return root

    def test_fixed_file_info(self):
        _, fixed, _ = self.version_info()
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
        self.assertEqual(signature, VS_FIXEDFILEINFO_SIGNATURE)
        numbers = [int(part) for part in ARGS.file_version.split(".")]
        self.assertEqual(len(numbers), 4, ARGS.file_version)
        expected = (numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3])
        self.assertEqual((file_ms, file_ls), expected, "FILEVERSION")
        self.assertEqual((product_ms, product_ls), expected, "PRODUCTVERSION")

    def test_version_strings_and_their_translation(self):
        _, _, children = self.version_info()
        blocks = {key: nodes for key, _, nodes in children}
        self.assertEqual(sorted(blocks), ["StringFileInfo", "VarFileInfo"])
        (table_key, _, strings), = blocks["StringFileInfo"]
        values = {key: text(value) for key, value, _ in strings}
        expected = {
            "CompanyName": ARGS.company,
            "FileDescription": ARGS.description,
            "ProductName": ARGS.product,
            "FileVersion": ARGS.version,
            "ProductVersion": ARGS.version,
            "LegalCopyright": ARGS.copyright,
            "OriginalFilename": ARGS.file_name,
            "InternalName": ARGS.file_name.rsplit(".", 1)[0],
        }
        for key, value in expected.items():
            with self.subTest(key=key):
                self.assertEqual(values.get(key), value)
        # The string table is the language and code page the Translation names.
        (var_key, translation, _), = blocks["VarFileInfo"]
        self.assertEqual(var_key, "Translation")
        language, codepage = struct.unpack("<HH", translation)
        self.assertIn(language, (0x0409, 0x0412))
        self.assertEqual(codepage, 1200)
        self.assertEqual(table_key.lower(), f"{language:04x}{codepage:04x}")

    def test_one_manifest_that_is_ours(self):
        manifests = self.pe.of_type(RT_MANIFEST)
        # A second one (mingw-w64's default-manifest.o) would make the loader's choice arbitrary.
        self.assertEqual([name for name, _ in manifests], [1])
        root = ET.fromstring(self.pe.one(RT_MANIFEST, 1))
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        levels = [e.get("level") for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
        self.assertEqual(levels, ["asInvoker"])
        awareness = [e.text.strip() for e in root.iter() if e.tag.endswith("}dpiAwareness")]
        self.assertEqual(len(awareness), 1)
        self.assertEqual(awareness[0].split(",")[0], "PerMonitorV2")
        aware = [e.text.strip() for e in root.iter() if e.tag.endswith("}dpiAware")]
        self.assertEqual(aware, ["true/pm"])
        systems = [e.get("Id").lower() for e in root.iter(COMPATIBILITY + "supportedOS")]
        self.assertIn(WINDOWS_10, systems)
        # The program keeps to UTF-16 at the Windows API; no process-wide UTF-8 code page.
        self.assertEqual([e.tag for e in root.iter() if e.tag.endswith("}activeCodePage")], [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--subsystem", required=True, choices=sorted(SUBSYSTEMS))
    parser.add_argument("--ico", required=True, help="the rendered application icon")
    parser.add_argument("--icon-sizes", required=True, help="its sides, separated by spaces")
    parser.add_argument("--file-name", required=True)
    parser.add_argument("--description", required=True)
    parser.add_argument("--company", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--version", required=True, help="the version as written")
    parser.add_argument("--file-version", required=True, help="its four numbers")
    parser.add_argument("--copyright", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
