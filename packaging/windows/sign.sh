#!/usr/bin/env bash
# Authenticode signing (osslsigncode, SHA-256) of what the Windows installer
# ships: the two executables once staged and stripped (stage.cmake), the
# uninstaller and the installer makensis writes (signing.nsh).
#
# The certificate comes from the environment, read at every run, so a
# changed certificate takes effect at the next build:
#   ORVALIS_SIGN_PKCS12         the PKCS#12 file (certificate and key)
#   ORVALIS_SIGN_PASSWORD_FILE  a file holding its password (osslsigncode
#                               reads it there; it never shows on a command line)
#   ORVALIS_SIGN_TIMESTAMP_URL  optional: an RFC 3161 timestamp server
# Without ORVALIS_SIGN_PKCS12 nothing is signed.
#
#   sign.sh [--discard-on-failure] <file>...
#       signs each file in place: into a temporary file beside it, renamed
#       over it once complete, so an interrupted run never leaves a half
#       written executable. Exits non-zero when a file cannot be signed;
#       with --discard-on-failure the files not signed are removed then, so
#       no unsigned copy is left where the signed one belongs. Without a
#       certificate it does nothing and prints nothing.
#   sign.sh --state <file>
#       prints the one line that says whether this build signs, and writes
#       what identifies the certificate to <file> when that changed (the
#       installer is rebuilt when it changes). Fails when a certificate is
#       named but cannot be read.
set -euo pipefail

say() { echo "sign: $*"; }
# With --discard-on-failure, the files not signed yet when this fails.
unsigned=()
fail() {
    echo "sign: $*" >&2
    if [ ${#unsigned[@]} -gt 0 ]; then
        rm -f -- "${unsigned[@]}"
        echo "sign: removed the unsigned ${unsigned[*]}" >&2
    fi
    exit 1
}

pkcs12=${ORVALIS_SIGN_PKCS12:-}
password_file=${ORVALIS_SIGN_PASSWORD_FILE:-}
timestamp_url=${ORVALIS_SIGN_TIMESTAMP_URL:-}

# The certificate as named by the environment can be used.
check_certificate() {
    [ -f "$pkcs12" ] && [ -r "$pkcs12" ] ||
        fail "ORVALIS_SIGN_PKCS12 names $pkcs12, which is not a readable file"
    [ -n "$password_file" ] ||
        fail "ORVALIS_SIGN_PKCS12 is set but ORVALIS_SIGN_PASSWORD_FILE (the file holding its password) is not"
    [ -f "$password_file" ] && [ -r "$password_file" ] ||
        fail "ORVALIS_SIGN_PASSWORD_FILE names $password_file, which is not a readable file"
    command -v osslsigncode >/dev/null ||
        fail "osslsigncode is not installed (scripts/install-deps.sh scripts/packages-windows.txt)"
}

if [ "${1:-}" = --state ]; then
    [ $# -eq 2 ] || fail "usage: sign.sh --state <file>"
    state_file=$2
    if [ -z "$pkcs12" ]; then
        say "no certificate (ORVALIS_SIGN_PKCS12 is not set): not signing the executables, the uninstaller or the installer"
        state="unsigned"
    else
        check_certificate
        say "signing the executables, the uninstaller and the installer with $pkcs12${timestamp_url:+, timestamp $timestamp_url}"
        state="pkcs12 $(realpath -- "$pkcs12") $(sha256sum < "$pkcs12" | cut -d' ' -f1)
timestamp $timestamp_url"
    fi
    if [ ! -f "$state_file" ] || [ "$(cat -- "$state_file")" != "$state" ]; then
        printf '%s\n' "$state" > "$state_file"
    fi
    exit 0
fi

discard=0
if [ "${1:-}" = --discard-on-failure ]; then
    discard=1
    shift
fi
[ $# -ge 1 ] || fail "usage: sign.sh [--discard-on-failure] <file>... | sign.sh --state <file>"
[ -n "$pkcs12" ] || exit 0
if [ "$discard" = 1 ]; then
    unsigned=("$@")
fi
check_certificate

signing_dir=""
trap '[ -z "$signing_dir" ] || rm -rf -- "$signing_dir"' EXIT

sign_args=(sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 -n "Orvalis Scan Utility")
if [ -n "$timestamp_url" ]; then
    sign_args+=(-ts "$timestamp_url")
fi

for file in "$@"; do
    [ -f "$file" ] || fail "$file does not exist"
    name=$(basename -- "$file")
    # Beside the file, so the rename is one step on the same file system;
    # osslsigncode writes only a file that does not exist yet.
    signing_dir=$(mktemp -d "$(dirname -- "$file")/.$name.signing.XXXXXX")
    if ! output=$(osslsigncode "${sign_args[@]}" -in "$file" -out "$signing_dir/$name" 2>&1); then
        printf '%s\n' "$output" >&2
        if [[ $output == *"mac verify failure"* ]]; then
            echo "sign: the password in $password_file (ORVALIS_SIGN_PASSWORD_FILE) does not open $pkcs12" >&2
        fi
        fail "could not sign $file with $pkcs12 (password from $password_file${timestamp_url:+, timestamp $timestamp_url}): osslsigncode's message above"
    fi
    chmod --reference="$file" -- "$signing_dir/$name"
    mv -f -- "$signing_dir/$name" "$file"
    rmdir -- "$signing_dir"
    signing_dir=""
    [ "$discard" = 0 ] || unsigned=("${unsigned[@]:1}")
    say "signed $file"
done
