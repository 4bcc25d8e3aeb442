#!/usr/bin/env bash
# Benchmark (not a test): under Wine, in a fresh prefix, removes a synthetic
# installation of 20,000 files in 400 folders with the uninstaller's removal
# and with POCO's recursive remove, times a whole uninstall of an
# installation of that size from the registered command, and gives the size
# of uninstall.exe. Installs what is missing first (scripts/setup.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps_dir=$(bash "$root/scripts/setup.sh" | tail -n 1)
build="$root/build"
prefix="$build/benchmark-prefix"

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DHALCYNE_DEPS_DIR="$deps_dir" >/dev/null
cmake --build "$build" -j "$(nproc)" --target uninstall_benchmark >/dev/null

bash "$root/Tests/wine-session.sh" start "$prefix" >/dev/null
trap 'bash "$root/Tests/wine-session.sh" stop "$prefix" >/dev/null' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine "$build/tests/bin/uninstall_benchmark.exe" </dev/null | grep -v '^installed in'
