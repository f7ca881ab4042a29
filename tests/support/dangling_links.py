"""Links whose targets are missing (a share that is not mounted, a file not
made yet), placed in a receive folder for the FTP and SFTP confinement tests:
the links, the paths through them, and the checks on disk.

The links are made on this machine. Under wine a Windows server sees none of
them at all (wine shows a program no link whose target is missing), so
there the confinement check takes them for names that do not exist, and it
is the server's opens, which never create a file through a link, that keep
the files inside.
"""

import os
import shutil

# name in the receive folder -> target ({outside}: a folder beside it).
OUTSIDE_LINKS = {
    "to-nothing": "{outside}/missing.pdf",
    "relative": "../outside/missing-relative.pdf",
    "chain": "to-nothing",
    "끊긴 링크.pdf": "{outside}/없는 문서.pdf",
    "missing-folder": "{outside}/missing-folder",
}
INSIDE_LINKS = {
    "to-nothing-inside": "{folder}/sub/missing-inside.pdf",
    "chain-inside": "to-nothing-inside",
}
# What a file made through an inside link would be.
INSIDE_TARGET = ("sub", "missing-inside.pdf")
# Paths that lead out through those links, a file below a folder that is
# missing outside included.
OUTSIDE_PATHS = sorted(OUTSIDE_LINKS) + ["missing-folder/new.pdf"]
# A file the cases may rename onto a link.
MINE = ("sub", "mine.pdf")


class LinkedFolder:
    """The receive folder `folder` with the links above, and beside it the
    folder `outside` holding only secret.txt."""

    def __init__(self, folder):
        self.folder = folder
        self.outside = os.path.join(os.path.dirname(os.path.abspath(folder)), "outside")
        os.makedirs(self.outside, exist_ok=True)
        with open(os.path.join(self.outside, "secret.txt"), "wb") as fh:
            fh.write(b"secret")

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def make(self):
        """Empties the receive folder and makes the links again (a case may
        replace one by a file), with sub/mine.pdf."""
        for name in os.listdir(self.folder):
            path = self.path(name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        os.makedirs(self.path("sub"))
        with open(self.path(*MINE), "wb") as fh:
            fh.write(b"%PDF mine")
        for name, target in list(OUTSIDE_LINKS.items()) + list(INSIDE_LINKS.items()):
            os.symlink(target.format(outside=self.outside, folder=self.folder), self.path(name))

    def outside_untouched(self):
        """True when the folder outside holds secret.txt alone, unchanged."""
        with open(os.path.join(self.outside, "secret.txt"), "rb") as fh:
            return os.listdir(self.outside) == ["secret.txt"] and fh.read() == b"secret"
