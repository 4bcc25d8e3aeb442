#!/usr/bin/env bash
# Builds everything for Windows and runs the whole test suite under Wine.
# Installs what is missing first (scripts/setup.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps_dir=$(bash "$root/scripts/setup.sh" | tail -n 1)
build="$root/build"

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DHALCYNE_DEPS_DIR="$deps_dir" >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure
