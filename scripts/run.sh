#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program (extra arguments
# are passed to it, e.g. --startup or --headless).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
exec "${ORVALIS_BUILD_DIR:-$top/build}/OrvalisScanUtility" "$@"
