#!/usr/bin/env bash
# Benchmark (not a test): under Wine, in a fresh prefix, removes a synthetic
# installation of 20,000 files in 400 folders with the uninstaller's removal
# (links told by attributes, and by final path as under Wine) and with POCO's
# recursive remove, times a whole uninstall with and without that tree from
# the registered command, shows where the time of one file goes, and gives
# the size of uninstall.exe. Installs what is missing first (scripts/setup.sh).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
prefix="$build/benchmark-prefix"
configure_and_build uninstall_benchmark
start_wine_session "$prefix"
wine "$build/tests/bin/uninstall_benchmark.exe" </dev/null | grep -v '^installed in'
