#!/bin/sh
# Runs a test program ("$@", the emulator first when there is one) with one
# more argument: a folder holding symbolic links made here, on this machine.
# A Windows program under wine can make no link itself (wine 8 has no
# reparse points to create), but it sees a link of this machine as a folder
# or file with a reparse point that leads to the link's target.
#   <folder>/outside/secret.txt
#   <folder>/Scan/받은 문서/            the receive folder
#   <folder>/Scan/받은 문서/하위 폴더/
#   <folder>/Scan/받은 문서/밖  -> <folder>/outside            (leads out)
#   <folder>/Scan/받은 문서/안  -> <folder>/Scan/받은 문서/하위 폴더   (stays inside)
#   <folder>/Scan/받은 문서/고리 -> <folder>/Scan/받은 문서/고리        (leads nowhere)
#   <folder>/Scan/받은 문서/<deep>/밖 -> <folder>/outside  (<deep>: four folders
#       of 70 letters, past Windows' classic 260-character limit for a path)
# Links whose targets are missing (a share not mounted, a file not made yet):
#   <folder>/Scan/받은 문서/끊긴 밖 -> <folder>/outside/없는 문서.pdf      (leads out)
#   <folder>/Scan/받은 문서/상대 밖 -> ../../outside/없는 상대.pdf         (leads out, relative)
#   <folder>/Scan/받은 문서/사슬 -> 끊긴 밖                                (two links, leads out)
#   <folder>/Scan/받은 문서/없는 밖 폴더 -> <folder>/outside/없는 폴더     (a folder outside)
#   <folder>/Scan/받은 문서/끊긴 안 -> <folder>/Scan/받은 문서/하위 폴더/없는 안 문서.pdf
#                                                                    (stays inside)
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/orvalis_links_XXXXXX")
trap 'rm -rf "$dir"' EXIT
root="$dir/Scan/받은 문서"
mkdir -p "$dir/outside" "$root/하위 폴더"
printf secret >"$dir/outside/secret.txt"
ln -s "$dir/outside" "$root/밖"
ln -s "$root/하위 폴더" "$root/안"
ln -s "$root/고리" "$root/고리"
ln -s "$dir/outside/없는 문서.pdf" "$root/끊긴 밖"
ln -s "../../outside/없는 상대.pdf" "$root/상대 밖"
ln -s "끊긴 밖" "$root/사슬"
ln -s "$dir/outside/없는 폴더" "$root/없는 밖 폴더"
ln -s "$root/하위 폴더/없는 안 문서.pdf" "$root/끊긴 안"
level=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
deep="$root/$level/$level/$level/$level"
mkdir -p "$deep"
ln -s "$dir/outside" "$deep/밖"
"$@" "$dir"
