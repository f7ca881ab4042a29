#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Linux build's,
# then the Windows build's under wine.
#
#   ./scripts/test.sh [--sanitize | --tsan] [ctest arguments...]
#
# --sanitize builds the whole suite with AddressSanitizer and UBSan
# (ORVALIS_SANITIZE) into build-sanitize and runs it there; --tsan builds it
# with ThreadSanitizer (ORVALIS_TSAN) into build-tsan and runs the tests of
# the network engines (Qt itself is not built for ThreadSanitizer, so the
# other tests would only report Qt's own synchronisation). A sanitizer report
# from any process, also from a server a Python test started, fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mode=normal
case "${1:-}" in
    --sanitize) mode=sanitize; shift ;;
    --tsan) mode=tsan; shift ;;
    -*) ;;
    "") ;;
    *) echo "usage: $0 [--sanitize | --tsan] [ctest arguments...]" >&2; exit 2 ;;
esac

"$top/scripts/install-deps.sh"
export QT_QPA_PLATFORM=offscreen
ctest_args=(--output-on-failure --timeout 600 -j "$(nproc)")

if [ "$mode" = normal ]; then
    build=${ORVALIS_BUILD_DIR:-$top/build}
    ORVALIS_BUILD_DIR=$build "$top/scripts/build.sh" -DORVALIS_WERROR=ON
    status=0
    ctest --test-dir "$build" "${ctest_args[@]}" "$@" || status=$?
    # The Windows program, cross-built from the same tree and tested under
    # wine (the first run on a machine builds its dependencies: see the
    # README). ORVALIS_WINDOWS=0 leaves it out.
    if [ "${ORVALIS_WINDOWS:-1}" != 0 ]; then
        windows=${ORVALIS_WINDOWS_BUILD_DIR:-$top/build-windows}
        ORVALIS_WINDOWS_BUILD_DIR=$windows "$top/scripts/build-windows.sh"
        ctest --test-dir "$windows" "${ctest_args[@]}" "$@" || status=$?
    fi
    exit "$status"
fi

if [ "$mode" = sanitize ]; then
    build=$top/build-sanitize
    options=(-DORVALIS_SANITIZE=ON -DORVALIS_TSAN=OFF)
else
    build=$top/build-tsan
    options=(-DORVALIS_TSAN=ON -DORVALIS_SANITIZE=OFF)
fi
ORVALIS_BUILD_DIR=$build "$top/scripts/build.sh" -DORVALIS_WERROR=ON "${options[@]}"

# AddressSanitizer, LeakSanitizer and ThreadSanitizer write the reports of
# every process into one folder (and end it with exit code 23), so that
# reports from processes whose exit code a test does not look at are seen
# too. UBSan, built in with AddressSanitizer, writes to the process's standard
# error only; it ends the process at the first report, which fails the test.
reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
supp=$top/scripts/sanitizers
export ASAN_OPTIONS="log_path=$reports/asan:exitcode=23:detect_leaks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=23"
export TSAN_OPTIONS="log_path=$reports/tsan:exitcode=23:halt_on_error=0:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
# Fewer jobs than cores: instrumented processes are slower and larger.
ctest_args=(--output-on-failure --timeout 1200 -j "$(( $(nproc) > 2 ? $(nproc) / 2 : 1 ))")
if [ "$mode" = tsan ]; then
    ctest_args+=(-R '^(ftp_engine|sftp|fuzz_)')
fi

status=0
ctest --test-dir "$build" "${ctest_args[@]}" "$@" || status=$?

shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
    echo
    echo "=== ${#found[@]} sanitizer report(s) in $reports ==="
    for f in "${found[@]}"; do
        echo "--- $f"
        head -n 60 "$f"
    done
    [ "$status" -eq 0 ] && status=1
fi
exit "$status"
