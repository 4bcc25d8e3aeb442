#!/usr/bin/env bash
# The main job: builds uninstall.exe and runs it under Wine in a fresh prefix
# of its own, once as the registered uninstall command would (with -copy) and
# once as the copy it starts would (without), and reports what each run did.
# Installs what is missing first (scripts/setup.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps_dir=$(bash "$root/scripts/setup.sh" | tail -n 1)
build="$root/build"
prefix="$build/demo-prefix"

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DHALCYNE_DEPS_DIR="$deps_dir" >/dev/null
cmake --build "$build" --target uninstall -j "$(nproc)" >/dev/null

bash "$root/Tests/wine-session.sh" start "$prefix" >/dev/null
trap 'bash "$root/Tests/wine-session.sh" stop "$prefix" >/dev/null' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

exe="$build/bin/uninstall.exe"
echo "uninstall.exe: $(stat -c %s "$exe") bytes"

run_phase() {
    local label=$1
    shift
    local start end rc
    start=$(date +%s%N)
    set +e
    wine "$exe" "$@"
    rc=$?
    set -e
    end=$(date +%s%N)
    printf '%-34s exit code %d after %4d ms\n' "$label" "$rc" $(((end - start) / 1000000))
}

run_phase 'uninstall.exe -copy (copy phase):' -copy
run_phase 'uninstall.exe (removal phase):'
echo "The removal phase starts with its one-second wait; the copy phase does not wait."
