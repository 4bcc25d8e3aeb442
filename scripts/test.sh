#!/usr/bin/env bash
# Builds everything for Windows and runs the whole test suite under Wine.
# Installs what is missing first (scripts/setup.sh).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
configure_and_build
cd "$build"
# Each entry runs in a Wine prefix of its own. Most of an entry's time is
# waiting (a program's start, a retry's pause), so three entries a core keep
# the cores busy.
jobs=$(($(nproc) * 3))
status=0
started=$(date +%s)
ctest --output-on-failure -j "$jobs" || status=$?
ended=$(date +%s)

log="$build/Testing/Temporary/LastTest.log"
# Where the time went: each entry's own time, the longest first, and each
# sweep's time per phase.
echo "where the time went (ctest -j $jobs, $((ended - started)) s in all):"
awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3 }
     /^Test time = / { printf "  %7.1f s  %s\n", $4, name }' "$log" | sort -rn
grep -E ': time in ms, in all' "$log" | sed 's/^/  /' || true

# ctest counts entries; say what was skipped inside them (whole tests and
# rows of a table), and why, and close with the count of test cases.
grep -A1 -E ': Skipped$' "$log" | grep -vE ': Skipped$|^--$' | sed 's/^/skipped: /' || true
grep -E '^row not run: ' "$log" | sed 's/^row not run: /skipped row: /' || true
count() {
    grep -oE "^\[  $1 *\] [0-9]+ tests?[.,]" "$log" | awk '{s += $(NF-1)} END {print s + 0}'
}
echo "test cases: $(count PASSED) passed, $(count FAILED) failed, $(count SKIPPED) skipped"
exit "$status"
