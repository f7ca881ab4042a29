#!/usr/bin/env bash
# Installs the benchmark peers, builds, and runs the FTP, FTPS and SFTP upload
# benchmarks and the resident-memory figures (pass --quick for a short trial
# run of the uploads).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$top/bench/packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" >/dev/null
/usr/bin/python3 "$top/bench/ftp_bench.py" --exe "${ORVALIS_BUILD_DIR:-$top/build}/OrvalisScanUtility" "$@"
/usr/bin/python3 "$top/bench/ftp_bench.py" --exe "${ORVALIS_BUILD_DIR:-$top/build}/OrvalisScanUtility" --tls "$@"
/usr/bin/python3 "$top/bench/sftp_bench.py" --exe "${ORVALIS_BUILD_DIR:-$top/build}/OrvalisScanUtility" "$@"
/usr/bin/python3 "$top/bench/footprint.py" --exe "${ORVALIS_BUILD_DIR:-$top/build}/OrvalisScanUtility"
