#!/bin/sh
# For the host key test under wine, which cannot run ssh-keygen itself: keys
# made by ssh-keygen on the build host, <dir>/<name>, each with the
# fingerprint ssh-keygen prints for it in <dir>/<name>.fingerprint. The names
# are the ones test_sftp_host_key.cpp asks for.
#   make_host_key_fixture.sh <ssh-keygen> <dir>
set -eu
keygen=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir"
make_key() {
    name=$1
    shift
    "$keygen" -q -N '' -C test "$@" -f "$dir/$name"
    "$keygen" -l -E sha256 -f "$dir/$name" | cut -d' ' -f2 >"$dir/$name.fingerprint"
}
make_key rsa-pkcs1 -t rsa -b 2048 -m PEM
make_key rsa-pkcs8 -t rsa -b 2048 -m PKCS8
make_key rsa-openssh -t rsa -b 3072
make_key ed25519 -t ed25519
