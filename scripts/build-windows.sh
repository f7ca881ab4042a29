#!/usr/bin/env bash
# Builds the program for 64-bit Windows with Debian's mingw-w64 cross
# compiler into ./build-windows (or $ORVALIS_WINDOWS_BUILD_DIR); extra
# arguments go to the CMake configure step.
#
# The dependencies (OpenSSL, libssh, GoogleTest, fmt, spdlog, Asio,
# nlohmann/json and Qt's qtbase) are built from Debian's own source packages
# (apt-get source; the header-only ones from their .deb) into a prefix
# outside the clone:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/orvalis-windows-deps/<key>
# where <key> is derived from the source package versions, the compiler and
# Qt host tool versions, the build recipe below (build_dep) and the toolchain
# file. A prefix is reused when its stamp file (written last) exists, so an
# interrupted build is redone; each dependency has its own stamp too, so only what is missing
# is built again. The time each one took (wall and CPU seconds) is printed
# and kept in <prefix>/build-times.txt.
#
# Tests run under wine: ctest --test-dir build-windows (the emulator wrapper
# build-windows/wine/run gives wine its own prefix and HOME in the build
# folder and keeps one wineserver running).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVALIS_WINDOWS_BUILD_DIR:-$top/build-windows}
toolchain=$top/cmake/toolchain-mingw64.cmake
jobs=$(nproc)
# Debian source packages, and libasio-dev and nlohmann-json3-dev: Asio and
# nlohmann/json are header-only, and those architecture-independent packages
# hold exactly their headers (and json's CMake package files).
deps=(openssl libssh googletest fmtlib spdlog libasio-dev nlohmann-json3-dev qt6-base)
is_binary() { [ "$1" = libasio-dev ] || [ "$1" = nlohmann-json3-dev ]; }

log() { echo "build-windows: $*"; }

"$top/scripts/install-deps.sh" "$top/scripts/packages-windows.txt"

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# apt-get source needs deb-src entries; when there are none, the same Debian
# mirrors and suites as the binary entries are added for source packages.
ensure_deb_src() {
    if apt-get source --print-uris openssl >/dev/null 2>&1; then
        return
    fi
    log "adding deb-src entries for the configured Debian sources"
    local d=/etc/apt/sources.list.d
    if ls "$d"/*.sources >/dev/null 2>&1; then
        # deb822 stanzas that carry binary packages, again for source packages.
        cat "$d"/*.sources | awk '
            function flush() { if (binary) printf "%s\n", stanza; stanza = ""; binary = 0 }
            /^[ \t]*$/ { flush(); next }
            /^Types:/ { binary = ($0 ~ /[ \t]deb([ \t]|$)/); stanza = stanza "Types: deb-src\n"; next }
            { stanza = stanza $0 "\n" }
            END { flush() }' | $SUDO tee "$d/orvalis-deb-src.sources" >/dev/null
    fi
    if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $SUDO tee "$d/orvalis-deb-src.list" >/dev/null
    fi
    $SUDO apt-get update
    apt-get source --print-uris openssl >/dev/null
}

cache=${XDG_CACHE_HOME:-$HOME/.cache}/orvalis-windows-deps

# The versions of package $1 the indexes offer, newest first.
package_versions() {
    local versions=() i j t
    if is_binary "$1"; then
        mapfile -t versions < <(apt-cache show "$1" | sed -n 's/^Version: //p' | sort -u)
    else
        mapfile -t versions < <(apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -u)
    fi
    for ((i = 0; i < ${#versions[@]}; i++)); do
        for ((j = i + 1; j < ${#versions[@]}; j++)); do
            if dpkg --compare-versions "${versions[j]}" gt "${versions[i]}"; then
                t=${versions[i]}; versions[i]=${versions[j]}; versions[j]=$t
            fi
        done
    done
    printf '%s\n' "${versions[@]}"
}

# Downloads Debian's source (or for libasio-dev the .deb) of package $1 into
# $cache/sources/$1/<version> and prints that version: the newest one whose
# files can be fetched (a mirror's index can name a version before its pool
# holds the files). A download already made is used as it is.
fetch_source() {
    local name=$1 v dir
    local get=(apt-get source -q --download-only)
    is_binary "$name" && get=(apt-get download -q)
    for v in $(package_versions "$name"); do
        dir=$cache/sources/$name/$v
        if [ -f "$dir/.complete" ]; then
            echo "$v"
            return
        fi
        rm -rf "$dir"
        mkdir -p "$dir"
        if (cd "$dir" && "${get[@]}" "$name=$v" >/dev/null 2>&1); then
            touch "$dir/.complete"
            echo "$v"
            return
        fi
        rm -rf "$dir"
        echo "build-windows: $name $v cannot be fetched, trying an older version" >&2
    done
    echo "build-windows: no source of $name can be fetched" >&2
    return 1
}

ensure_deb_src

declare -A version
for p in "${deps[@]}"; do
    version[$p]=$(fetch_source "$p")
done

# Builds one dependency from its unpacked Debian source in the current folder.
# Runs in its own bash (under /usr/bin/time), so it sees only exported names.
build_dep() {
    set -euo pipefail
    local name=$1 version=$2
    # Everything a build prints goes to its log; a failure shows the end.
    exec >"$work/$name.log" 2>&1
    rm -rf "$work/$name"
    if is_binary "$name"; then
        dpkg-deb -x "$cache/sources/$name/$version/"*.deb "$work/$name"
    else
        dpkg-source -x "$cache/sources/$name/$version/"*.dsc "$work/$name"
    fi
    cd "$work/$name"
    local cmake_common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVALIS_WINDOWS_DEPS="$prefix"
                        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release)
    case $name in
        openssl)
            # 3.0 has no no-docs; without --libdir=lib it installs into lib64.
            ./Configure mingw64 shared no-tests --prefix="$prefix" --libdir=lib \
                --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix CXX=g++-posix
            make -j "$jobs" build_sw
            make install_sw
            ;;
        libssh)
            cmake -S . -B _build "${cmake_common[@]}" -DOPENSSL_ROOT_DIR="$prefix" -DWITH_ZLIB=OFF \
                -DWITH_GSSAPI=OFF -DWITH_EXAMPLES=OFF -DUNIT_TESTING=OFF -DCLIENT_TESTING=OFF -DWITH_SERVER=ON
            cmake --build _build -j "$jobs"
            cmake --install _build
            ;;
        googletest)
            cmake -S . -B _build "${cmake_common[@]}" -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=ON
            cmake --build _build -j "$jobs"
            cmake --install _build
            ;;
        fmtlib)
            cmake -S . -B _build "${cmake_common[@]}" -DFMT_TEST=OFF -DFMT_DOC=OFF
            cmake --build _build -j "$jobs"
            cmake --install _build
            ;;
        spdlog)
            # Debian's source has no bundled fmt: the one built above.
            cmake -S . -B _build "${cmake_common[@]}" -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_SHARED=OFF \
                -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_BUILD_BENCH=OFF
            cmake --build _build -j "$jobs"
            cmake --install _build
            ;;
        libasio-dev)
            mkdir -p "$prefix/include"
            cp -r usr/include/asio.hpp usr/include/asio "$prefix/include/"
            ;;
        nlohmann-json3-dev)
            mkdir -p "$prefix/include" "$prefix/share"
            cp -r usr/include/nlohmann "$prefix/include/"
            cp -r usr/share/cmake "$prefix/share/"
            ;;
        qt6-base)
            # qtbase with Core, Gui, Widgets, Test and the windows platform
            # plugin; moc, rcc and uic are Debian's own (qt6-base-dev-tools).
            # Debian's source lacks the wintab headers (tablet events), and
            # direct2d off needs directwrite3 off as well. OpenGL stays: the
            # windows plugin of 6.4 does not build without it.
            cmake -S . -B _build "${cmake_common[@]}" -DQT_HOST_PATH=/usr \
                -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
                -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
                -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF \
                -DFEATURE_vulkan=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
                -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF \
                -DFEATURE_icu=OFF -DFEATURE_openssl=OFF -DFEATURE_pkg_config=OFF \
                -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
                -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
                -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
            cmake --build _build -j "$jobs"
            cmake --install _build
            ;;
    esac
}

# The recipe (build_dep) and the toolchain file are part of the key; the rest
# of this script is not, so changing how the program itself is built keeps
# the prefix.
key_input=$(
    for p in "${deps[@]}"; do echo "$p ${version[$p]}"; done
    dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev qt6-base-dev-tools
    declare -f build_dep | sha256sum | cut -d' ' -f1
    sha256sum "$toolchain" | cut -d' ' -f1
)
key=$(echo "$key_input" | sha256sum | cut -c1-16)
prefix=$cache/$key
work=$cache/work-$key

if [ -f "$prefix/.complete" ]; then
    log "dependencies: reusing $prefix"
else
    log "dependencies: building into $prefix"
    mkdir -p "$prefix/.stamps" "$work"
    export prefix work toolchain jobs cache
    export -f build_dep is_binary
    for dep in "${deps[@]}"; do
        if [ -f "$prefix/.stamps/$dep" ]; then
            log "$dep: already built"
            continue
        fi
        log "$dep ${version[$dep]}: building"
        if ! /usr/bin/time -f '%e %U %S' -o "$work/$dep.time" bash -c 'build_dep "$1" "$2"' _ "$dep" "${version[$dep]}"; then
            tail -n 40 "$work/$dep.log" >&2
            echo "build-windows: building $dep failed; its log: $work/$dep.log" >&2
            exit 1
        fi
        read -r wall user sys < "$work/$dep.time"
        line=$(awk -v d="$dep" -v w="$wall" -v u="$user" -v s="$sys" -v j="$jobs" \
            'BEGIN { printf "%s: %.0f s wall, %.0f CPU-s (%d jobs)", d, w, u + s, j }')
        log "$line"
        echo "$line" >> "$prefix/build-times.txt"
        rm -rf "${work:?}/$dep"
        touch "$prefix/.stamps/$dep"
    done
    echo "$key_input" > "$prefix/key.txt"
    touch "$prefix/.complete"
    rm -rf "$work"
    log "dependencies: $(du -sh "$prefix" | cut -f1) in $prefix"
fi

# Qt's tools (moc, rcc, uic) are the build machine's own.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DORVALIS_WINDOWS_DEPS="$prefix" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake "$@"
cmake --build "$build" -j "$jobs"

# The DLLs the program needs go beside it (and Qt's platform plugins into
# platforms/), so the build folder runs on a Windows machine that has
# nothing installed: Qt, OpenSSL, libssh and the mingw-w64 runtime.
if [ -f "$build/OrvalisScanUtility.exe" ]; then
    for dll in Qt6Core Qt6Gui Qt6Widgets libcrypto-3-x64 libssl-3-x64 libssh; do
        cp -u "$prefix/bin/$dll.dll" "$build/"
    done
    mkdir -p "$build/platforms"
    cp -u "$prefix/plugins/platforms/qwindows.dll" "$prefix/plugins/platforms/qoffscreen.dll" "$build/platforms/"
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libssp-0.dll; do
        path=$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")
        [ -f "$path" ] && cp -u "$path" "$build/"
    done
    log "deployed the DLLs beside $build/OrvalisScanUtility.exe"
    # The installer packs that folder: OrvalisScanUtility-Setup-<version>.exe.
    cmake --build "$build" --target installer
fi
