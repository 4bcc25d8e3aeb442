#!/usr/bin/env bash
# Installs what building and testing the uninstaller needs, and nothing twice:
#   - Debian packages: the mingw-w64 cross compiler (posix thread model, the
#     one GoogleTest builds with), CMake and Ninja, Wine to run the Windows
#     programs, dpkg-dev for `apt-get source`, and GoogleTest's sources;
#   - POCO Foundation 1.11, built static for mingw-w64 from Debian's source
#     package of POCO (Debian ships no Windows build of it);
#   - GoogleTest, built static for mingw-w64 from Debian's googletest package.
# The two builds are cached in $HALCYNE_DEPS_DIR (default ~/.cache/halcyne-deps),
# outside the source tree, and reused when their stamp file is there.
# Source it or run it; it prints the deps folder on its last line.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
deps_dir=${HALCYNE_DEPS_DIR:-${HOME:-/root}/.cache/halcyne-deps}
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs=$(nproc)

say() { printf '[setup] %s\n' "$*" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

apt_updated=0
apt_update_once() {
    if [ "$apt_updated" -eq 0 ]; then
        as_root apt-get update -qq >&2
        apt_updated=1
    fi
}

install_packages() {
    local wanted=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
        binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev cmake ninja-build
        wine wine64 dpkg-dev googletest bzip2 xz-utils)
    local missing=()
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        say "Debian packages: all present"
        return
    fi
    say "installing Debian packages: ${missing[*]}"
    apt_update_once
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# `apt-get source` needs deb-src entries. Mirror the machine's own enabled deb
# entries rather than naming any archive here.
ensure_deb_src() {
    if grep -rqsE '^(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return
    fi
    say "adding deb-src entries mirrored from the existing apt entries"
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] || continue
        sed -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$f" |
            as_root tee "/etc/apt/sources.list.d/halcyne-src-$(basename "$f")" >/dev/null
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -e "$f" ] || continue
        grep -E '^deb[[:space:]]' "$f" | sed -E 's/^deb[[:space:]]/deb-src /' |
            as_root tee "/etc/apt/sources.list.d/halcyne-src-$(basename "$f" .list).list" >/dev/null
    done
    apt_updated=0
    apt_update_once
}

build_poco() {
    local prefix="$deps_dir/poco"
    if [ -f "$prefix/.built" ]; then
        say "POCO Foundation: cached in $prefix"
        return
    fi
    ensure_deb_src
    local work
    work=$(mktemp -d)
    say "fetching Debian's POCO source package"
    (cd "$work" && apt-get source -qq poco >&2 2>/dev/null)
    local src
    src=$(find "$work" -maxdepth 1 -type d -name 'poco-*' | head -n 1)
    [ -n "$src" ] || { say "apt-get source poco gave no source tree"; exit 1; }
    say "building POCO Foundation (static, mingw-w64) from $(basename "$src")"
    # POCO names two Windows headers in mixed case; mingw-w64's are lower case
    # and Linux file names are case-sensitive, so forward them.
    local shim="$work/shim"
    mkdir -p "$shim"
    echo '#include <winsock2.h>' >"$shim/Winsock2.h"
    echo '#include <iphlpapi.h>' >"$shim/Iphlpapi.h"
    local off=()
    for c in ENCODINGS XML JSON MONGODB DATA DATA_SQLITE DATA_MYSQL DATA_POSTGRESQL \
        DATA_ODBC REDIS PDF UTIL NET NETSSL CRYPTO JWT SEVENZIP ZIP CPPPARSER \
        POCODOC PAGECOMPILER PAGECOMPILER_FILE2PAGE ACTIVERECORD \
        ACTIVERECORD_COMPILER APACHECONNECTOR TESTS; do
        off+=("-DENABLE_$c=OFF")
    done
    cmake -S "$src" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_MC_COMPILER="$(command -v x86_64-w64-mingw32-windmc)" \
        -DCMAKE_CXX_FLAGS="-I$shim" -DCMAKE_C_FLAGS="-I$shim" \
        "${off[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
    cmake --build "$work/build" --target Foundation -j "$jobs" >"$work/build.log" 2>&1 ||
        { tail -n 50 "$work/build.log" >&2; exit 1; }
    rm -rf "$prefix"
    mkdir -p "$prefix/lib"
    cp -r "$src/Foundation/include" "$prefix/include"
    cp "$shim/"*.h "$prefix/include/"
    cp "$work/build/lib/"libPocoFoundation*.a "$prefix/lib/libPocoFoundation.a"
    basename "$src" >"$prefix/.built"
    rm -rf "$work"
}

build_googletest() {
    local prefix="$deps_dir/googletest"
    if [ -f "$prefix/.built" ]; then
        say "GoogleTest: cached in $prefix"
        return
    fi
    local work
    work=$(mktemp -d)
    say "building GoogleTest (static, mingw-w64) from /usr/src/googletest"
    cmake -S /usr/src/googletest -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF \
        -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/configure.log" 2>&1 ||
        { cat "$work/configure.log" >&2; exit 1; }
    cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
        { tail -n 50 "$work/build.log" >&2; exit 1; }
    rm -rf "$prefix"
    cmake --install "$work/build" >/dev/null
    dpkg-query -W -f='${Version}\n' googletest >"$prefix/.built"
    rm -rf "$work"
}

install_packages
mkdir -p "$deps_dir"
build_poco
build_googletest
echo "$deps_dir"
