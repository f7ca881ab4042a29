"""How every receiving server takes in a new upload, whatever the protocol:
it is written to a temporary file that no client can name, list or touch,
and takes its name only once it is complete. Files of the clients whose
names look like temporaries of other servers ("x.part", "x.part.1") are
files like any other; a unique upload never replaces a file that took its
name meanwhile; names of 251 to 255 bytes are received; a full disk costs no
earlier file and leaves no temporary file behind.

ReceiptCases is mixed into a protocol's test case (FTP and FTPS in
tests/ftp_engine/test_receipt.py, SFTP in tests/sftp/test_sftp_receipt.py),
which gives the client side:

  receive_folder()           local path of the folder that is "/" to the client
  put(name, data)            one whole upload; True when the server confirmed it
  begin(name, unique=False)  an upload in progress (STOU or an exclusive create
                             when unique), an object with
                               .name     the name the client was told first
                               .send(b)  returns once the server holds the bytes
                               .finish() (confirmed, the name it was told last)
                               .cut()    ends it abruptly; returns once the
                                         server has set the bytes aside
  act(op, name, other=None)  "read", "stat", "remove", "rename" (to other),
                             "mkdir", "put": True when the server did it, False
                             when it refused
  listing(folder="")         the names the client sees in a folder
  wait_log(text)             waits for a server log line containing text
  UNIQUE_CONFIRMS            whether a unique upload whose name was taken
                             meanwhile is confirmed under another name (STOU)
                             or refused (SFTP's exclusive create)
  LONG_ASCII_NAMES           False where the platform's path limit refuses a
                             name of 255 characters in the test folder (wine)
"""

import os
import subprocess

TEMPORARY_PREFIX = ".orvalis-upload-"


def body(seed, size):
    """`size` bytes that differ from those of every other seed."""
    block = (bytes([seed % 256]) * 4093 + seed.to_bytes(3, "big"))[:4096]
    return (block * (size // 4096 + 1))[:size]


def name_of_bytes(length, korean):
    """A file name of exactly `length` bytes in UTF-8, ending in ".pdf"."""
    stem = length - len(".pdf")
    if korean:
        count, rest = divmod(stem, 3)
        text = ("스캔문서" * 100)[:count] + "a" * rest
    else:
        text = ("scan-%d-" % length + "a" * 300)[:stem]
    name = text + ".pdf"
    assert len(name.encode("utf-8")) == length
    return name


def mount_small_file_system(test, path, size):
    """Mounts a tmpfs of `size` bytes at `path` until the end of the test;
    skips the test where that cannot be done."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        test.skipTest("a full file system needs root, to mount a small tmpfs as the receive folder")
    os.makedirs(path, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", path], capture_output=True,
                            text=True)
    if result.returncode != 0:
        test.skipTest("cannot mount a tmpfs here: " + result.stderr.strip())
    # Lazily: the server may still hold a file there open for a moment.
    test.addCleanup(subprocess.run, ["umount", "-l", path], check=False)


# A client file whose name ends in ".part" or ".part.N" and uploads of the
# name it extends. Columns: what happens, the name uploaded, how many uploads
# of it run at once, the client file's name, when that arrives ("earlier":
# stored before the uploads begin; "before": after they opened their files,
# before their first byte, with a longer body; "mid": when half of each has
# arrived), and how (stored, or another client file renamed to that name).
MEETINGS = [
    ("x.part stored while x arrives", "x.pdf", 1, "x.pdf.part", "mid", "put"),
    ("x.part stored before x's first byte, longer", "x.pdf", 1, "x.pdf.part", "before", "put"),
    ("an earlier complete x.part, then x", "x.pdf", 1, "x.pdf.part", "earlier", "put"),
    ("x.part.1 stored while two uploads of x arrive", "x.pdf", 2, "x.pdf.part.1", "mid", "put"),
    ("x.part stored while two uploads of x arrive", "x.pdf", 2, "x.pdf.part", "mid", "put"),
    ("x.part.1 stored before the first byte of two uploads of x", "x.pdf", 2, "x.pdf.part.1", "before", "put"),
    ("an earlier complete x.part.1, then two uploads of x", "x.pdf", 2, "x.pdf.part.1", "earlier", "put"),
    ("a file renamed to x.part while x arrives", "x.pdf", 1, "x.pdf.part", "mid", "rename"),
    ("a file renamed to x.part.1 before the first byte of two uploads of x", "x.pdf", 2, "x.pdf.part.1", "before",
     "rename"),
    ("x.part.part stored while x.part arrives", "x.pdf.part", 1, "x.pdf.part.part", "mid", "put"),
]

# Names of 251 to 255 bytes, ASCII and Korean (three bytes a character).
LONG_NAMES = [(length, korean) for length in range(251, 256) for korean in (False, True)]


class ReceiptCases:
    def local(self, *parts):
        return os.path.join(self.receive_folder(), *parts)

    def read_local(self, *parts):
        with open(self.local(*parts), "rb") as f:
            return f.read()

    def write_local(self, name, data):
        os.makedirs(os.path.dirname(self.local(name)), exist_ok=True)
        with open(self.local(name), "wb") as f:
            f.write(data)

    def folder_for(self, label):
        """A fresh folder of the receive folder for one case."""
        os.makedirs(self.local(label), exist_ok=True)
        return label

    def temporaries(self, folder):
        return [n for n in os.listdir(self.local(folder)) if n.startswith(TEMPORARY_PREFIX)]

    def test_client_files_named_like_temporaries_stay_apart_from_uploads(self):
        for row, (what, uploaded, count, client_file, when, how) in enumerate(MEETINGS):
            with self.subTest(what):
                folder = self.folder_for("meet%d" % row)
                x, other = folder + "/" + uploaded, folder + "/" + client_file
                other_body = body(90 + row, 300000)
                bodies = [body(10 * row + i + 1, 200000) for i in range(count)]

                def arrive():
                    if how == "put":
                        self.assertTrue(self.put(other, other_body))
                    else:
                        self.assertTrue(self.put(folder + "/y.bin", other_body))
                        self.assertTrue(self.act("rename", folder + "/y.bin", other))

                if when == "earlier":
                    arrive()
                uploads = [self.begin(x) for _ in bodies]
                if when == "before":
                    arrive()
                for upload, data in zip(uploads, bodies):
                    upload.send(data[:100000])
                if when == "mid":
                    arrive()
                for upload, data in zip(uploads, bodies):
                    upload.send(data[100000:])
                for upload in uploads:
                    self.assertEqual(upload.finish(), (True, x))
                # The last upload to finish holds the name; the client's
                # file is whole; nothing else is left.
                self.assertEqual(self.read_local(x), bodies[-1])
                self.assertEqual(self.read_local(other), other_body)
                self.assertEqual(sorted(os.listdir(self.local(folder))),
                                 sorted([os.path.basename(x), os.path.basename(other)]))

    def test_temporary_files_are_out_of_reach_of_clients(self):
        folder = self.folder_for("reach")
        data = body(3, 300000)
        self.assertTrue(self.put(folder + "/y.bin", b"the client's own file"))
        upload = self.begin(folder + "/t.pdf")
        upload.send(data[:150000])
        temporaries = self.temporaries(folder)
        self.assertEqual(len(temporaries), 1, os.listdir(self.local(folder)))
        temporary = folder + "/" + temporaries[0]
        # Listings show neither the temporary file nor the name yet.
        self.assertEqual(sorted(self.listing(folder)), ["y.bin"])
        refused = [
            ("read", temporary, None),
            ("stat", temporary, None),
            ("remove", temporary, None),
            ("rename", temporary, folder + "/z.pdf"),
            ("rename", folder + "/y.bin", temporary),
            ("rename", folder + "/y.bin", folder + "/" + TEMPORARY_PREFIX + "mine.part"),
            ("put", temporary, None),
            ("put", folder + "/" + TEMPORARY_PREFIX + "new.part", None),
            ("put", folder + "/" + TEMPORARY_PREFIX.upper() + "new.part", None),
            ("mkdir", folder + "/" + TEMPORARY_PREFIX + "dir", None),
        ]
        for op, name, other in refused:
            with self.subTest(op=op, name=name, other=other):
                self.assertFalse(self.act(op, name, other))
        upload.send(data[150000:])
        self.assertEqual(upload.finish(), (True, folder + "/t.pdf"))
        self.assertEqual(self.read_local(folder, "t.pdf"), data)
        self.assertEqual(self.read_local(folder, "y.bin"), b"the client's own file")
        self.assertEqual(sorted(os.listdir(self.local(folder))), ["t.pdf", "y.bin"])

    def test_unique_upload_never_replaces_a_file_that_took_its_name_meanwhile(self):
        folder = self.folder_for("unique")
        mine, theirs = body(4, 300000), body(5, 200000)
        upload = self.begin(folder + "/u.pdf", unique=True)
        told = upload.name
        upload.send(mine[:100000])
        self.assertTrue(self.put(told, theirs))
        upload.send(mine[100000:])
        confirmed, told_last = upload.finish()
        self.assertEqual(self.read_local(told), theirs)
        if self.UNIQUE_CONFIRMS:
            # Confirmed under a name of its own, which the reply gives.
            self.assertTrue(confirmed)
            self.assertNotEqual(told_last, told)
            self.assertEqual(self.read_local(told_last), mine)
        else:
            # Refused; what arrived stays beside the name.
            self.assertFalse(confirmed)
            self.assertEqual(self.read_local(told + ".part"), mine)

    def test_cut_upload_keeps_its_bytes_beside_its_name_and_replaces_nothing(self):
        folder = self.folder_for("cutbeside")
        self.write_local(folder + "/c.pdf", b"earlier c")
        self.assertTrue(self.put(folder + "/c.pdf.part", b"the client's c.pdf.part"))
        for attempt, name in enumerate(("c.pdf.part.1", "c.pdf.part.2")):
            with self.subTest(attempt=attempt):
                upload = self.begin(folder + "/c.pdf")
                upload.send(body(attempt + 6, 50000))
                upload.cut()
                self.assertEqual(self.read_local(folder, name), body(attempt + 6, 50000))
        self.assertEqual(self.read_local(folder, "c.pdf"), b"earlier c")
        self.assertEqual(self.read_local(folder, "c.pdf.part"), b"the client's c.pdf.part")
        self.assertEqual(self.temporaries(folder), [])

    def test_names_of_251_to_255_bytes_are_received(self):
        folder = self.folder_for("long")
        for length, korean in LONG_NAMES:
            with self.subTest(length=length, korean=korean):
                if not korean and not self.LONG_ASCII_NAMES:
                    self.skipTest("a name of 255 characters passes the Windows path limit in the test folder")
                name = name_of_bytes(length, korean)
                data, cut = body(length, 70000), body(length + 1, 30000)
                self.write_local(folder + "/" + name, b"earlier")
                self.assertTrue(self.put(folder + "/" + name, data))
                self.assertEqual(self.read_local(folder, name), data)
                self.assertIn(name, self.listing(folder))
                # A cut upload of it keeps its bytes under a name that
                # begins like the name and fits the limit.
                upload = self.begin(folder + "/" + name)
                upload.send(cut)
                upload.cut()
                self.assertEqual(self.read_local(folder, name), data)
                kept = [n for n in os.listdir(self.local(folder)) if n != name and n.endswith(".part")]
                self.assertEqual(len(kept), 1, kept)
                self.assertEqual(self.read_local(folder, kept[0]), cut)
                self.assertLessEqual(len(kept[0].encode("utf-8")), 255)
                self.assertEqual(kept[0][:60], name[:60])
                os.remove(self.local(folder, kept[0]))
                os.remove(self.local(folder, name))
                self.assertEqual(os.listdir(self.local(folder)), [])

    def test_full_disk_keeps_the_earlier_file_and_leaves_no_temporary_file(self):
        folder = "full"
        mount_small_file_system(self, self.local(folder), 2 << 20)
        early = body(7, 600000)
        self.write_local(folder + "/early.pdf", early)
        cases = [
            # (the upload that meets the full disk, its size)
            ("big.pdf", 4 << 20),
            ("early.pdf", 4 << 20),
        ]
        for name, size in cases:
            with self.subTest(name=name):
                self.assertFalse(self.put(folder + "/" + name, body(8, size)))
                self.wait_log(name + " failed for lack of space")
                self.assertEqual(self.read_local(folder, "early.pdf"), early)
                self.assertEqual(sorted(os.listdir(self.local(folder))), ["early.pdf"])
        # The disk has room again for what fits.
        small = body(9, 300000)
        self.assertTrue(self.put(folder + "/small.pdf", small))
        self.assertEqual(self.read_local(folder, "small.pdf"), small)
        self.assertEqual(sorted(os.listdir(self.local(folder))), ["early.pdf", "small.pdf"])
