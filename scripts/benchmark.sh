#!/usr/bin/env bash
# Benchmark (not a test): under Wine, in a fresh prefix, removes a synthetic
# installation of 20,000 files in 400 folders with the uninstaller's removal
# (links told by attributes, and by final path as under Wine), with POCO's
# recursive remove, and with whole uninstalls from the registered command,
# each in a process of its own on a tree written out to disk beforehand, in
# five rounds; prints each round with the machine's load, the min, median
# and max of each ratio, the cost of each call of one file's removal, the
# registered command's time from its start to its end and from its end to
# the removal's (uninstall.exe gone) for the sample installation, with no
# client and with one that quits when asked, and with the 20,000 files, and
# the size of uninstall.exe. Installs what is missing first (scripts/setup.sh).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
prefix="$build/benchmark-prefix"
configure_and_build uninstall_benchmark
start_wine_session "$prefix"
wine "$build/tests/bin/uninstall_benchmark.exe" </dev/null | grep -v '^installed in'
