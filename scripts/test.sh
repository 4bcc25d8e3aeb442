#!/usr/bin/env bash
# Builds everything for Windows and runs the whole test suite under Wine.
# Installs what is missing first (scripts/setup.sh).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
configure_and_build
cd "$build"
status=0
ctest --output-on-failure || status=$?

# ctest counts test programs; say what was skipped inside them (whole tests
# and rows of a table), and why, and close with the count of test cases.
log="$build/Testing/Temporary/LastTest.log"
grep -A1 -E ': Skipped$' "$log" | grep -vE ': Skipped$|^--$' | sed 's/^/skipped: /' || true
grep -E '^row not run: ' "$log" | sed 's/^row not run: /skipped row: /' || true
count() {
    grep -oE "^\[  $1 *\] [0-9]+ tests?[.,]" "$log" | awk '{s += $(NF-1)} END {print s + 0}'
}
echo "test cases: $(count PASSED) passed, $(count FAILED) failed, $(count SKIPPED) skipped"
exit "$status"
