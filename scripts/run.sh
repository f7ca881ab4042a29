#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program (extra arguments
# are passed to it, e.g. --startup or --headless).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
exe="${ORVALIS_BUILD_DIR:-$top/build}/OrvalisScanUtility"

# The default ports 21 and 22 lie below 1024: an ordinary user may bind them
# only when the program carries cap_net_bind_service. Granted here when
# setcap (libcap2-bin) is there and root or a password-less sudo may run it;
# a rebuild replaces the file, so it is checked at every start.
setcap=$(command -v setcap || echo /usr/sbin/setcap)
getcap=$(command -v getcap || echo /usr/sbin/getcap)
# The headless program beside the windowed one needs it as well.
for prog in "$exe" "$exe-headless"; do
    [ -x "$setcap" ] && [ -e "$prog" ] || continue
    "$getcap" "$prog" 2>/dev/null | grep -q cap_net_bind_service && continue
    if [ "$(id -u)" -eq 0 ]; then
        "$setcap" cap_net_bind_service=+ep "$prog" || echo "run: could not grant cap_net_bind_service to $prog"
    elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        sudo -n "$setcap" cap_net_bind_service=+ep "$prog" || echo "run: could not grant cap_net_bind_service to $prog"
    else
        echo "run: ports below 1024 need: sudo setcap cap_net_bind_service=+ep $prog"
    fi
done
exec "$exe" "$@"
