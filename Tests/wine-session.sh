#!/usr/bin/env bash
# The Wine prefixes the tests, the demo and the benchmark run in.
#   start PREFIX:    makes a fresh prefix with the null graphics driver (real
#                    windows without a display), the DLL overrides below in
#                    its registry and its profile folders inside it, and keeps
#                    one wineserver alive so every program starts fast;
#   stop PREFIX:     ends that wineserver and everything running in the prefix;
#   template PREFIX: makes such a prefix and stops it, to be copied by run;
#   run TEMPLATE PREFIX PROGRAM [ARGUMENT...]:
#                    runs one Windows program in a prefix of its own, a fresh
#                    copy of TEMPLATE at PREFIX, with a wineserver of its own,
#                    so that test programs run side by side without sharing a
#                    profile; removes that prefix afterwards and exits with the
#                    program's exit code.
set -Eeuo pipefail
# A step that fails ends the script; it says which, so an entry that ends
# with no output of its own still tells why.
trap 'echo "wine-session.sh: line $LINENO failed (exit $?): $BASH_COMMAND" >&2' ERR

action=$1
export WINEPREFIX=$(realpath -m "$2")
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
# No winemenubuilder: it would copy every link into the host's menus and hold
# link files open while the tests delete them.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

stop_server() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}

make_prefix() {
    if [ -d "$WINEPREFIX" ]; then
        stop_server
        rm -rf "$WINEPREFIX"
    fi
    mkdir -p "$(dirname "$WINEPREFIX")"
    # Wine's own processes outlive this script: keep them off ctest's pipes.
    wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    # A program that crashes is ended with its backtrace on the console, not
    # held by a crash dialog no one can see until the entry's time runs out.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        </dev/null >/dev/null 2>&1
    # Every Windows profile has the per-user class registrations key; a fresh
    # Wine prefix does not until something writes below it.
    wine reg add 'HKCU\Software\Classes' /f </dev/null >/dev/null 2>&1
    # The same overrides for every later process, whatever its environment.
    for dll in mscoree mshtml winemenubuilder.exe; do
        wine reg add 'HKCU\Software\Wine\DllOverrides' /v "$dll" /d '' /f </dev/null >/dev/null 2>&1
    done
    # Wine points the profile's Desktop, Documents and the like at the host's
    # home folder; make them real folders of the prefix so nothing a test or
    # the demo writes there lands outside it.
    for link in "$WINEPREFIX"/drive_c/users/*/*; do
        if [ -L "$link" ]; then
            rm "$link"
            mkdir "$link"
        fi
    done
    # The desktop process wineboot started keeps the driver it began with;
    # until it is restarted no window can be created.
    stop_server
}

# copy_prefix TEMPLATE: a fresh prefix at WINEPREFIX. Wine's own program and
# DLL files (three quarters of a gigabyte, never written) are hard links into
# the template; everything else, the registry first, is a copy of its own.
copy_prefix() {
    local template=$1
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    cp -a -l "$template" "$WINEPREFIX"
    find "$WINEPREFIX" -type f -links +1 -not \( -path '*/drive_c/windows/*' -regextype posix-extended \
        -iregex '.*\.(dll|exe|drv|sys|nls|acm|cpl|ocx|ax|com|ds|tlb|msstyles)' \) \
        -exec sh -c 'for f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f"; done' sh {} +
}

case "$action" in
start)
    make_prefix
    wineserver -p </dev/null >/dev/null 2>&1
    # The first program starts Wine's services and desktop, which stay for the
    # session; start them here so they never hold a test's output pipes open.
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1
    echo "Wine prefix ready: $WINEPREFIX ($(wine --version))"
    ;;
stop)
    stop_server
    echo "Wine session stopped"
    ;;
template)
    make_prefix
    echo "Wine prefix template ready: $WINEPREFIX ($(wine --version))"
    ;;
run)
    template=$(realpath "$2")
    export WINEPREFIX=$(realpath -m "$3")
    shift 3
    started=$(date +%s.%N)
    copy_prefix "$template"
    # Whatever ends this script (a time-out of ctest's included) ends the
    # prefix's programs and its wineserver, which would otherwise live on
    # and keep ctest's pipes open.
    trap 'stop_server; rm -rf "$WINEPREFIX"' EXIT
    wineserver -p </dev/null >/dev/null 2>&1
    # The first program starts the prefix's services; on a machine whose
    # cores are all busy that start can fail once.
    if ! wine cmd.exe /c exit </dev/null >/dev/null 2>&1; then
        echo "wine prefix: the first program did not start; starting it again" >&2
        wine cmd.exe /c exit </dev/null >/dev/null 2>&1
    fi
    ready=$(date +%s.%N)
    status=0
    wine "$@" || status=$?
    ended=$(date +%s.%N)
    awk -v started="$started" -v ready="$ready" -v ended="$ended" 'BEGIN {
        printf "wine prefix: %.1f s to make, %.1f s to run the program\n", ready - started, ended - ready }'
    exit "$status"
    ;;
*)
    echo "usage: $0 start|stop|template PREFIX, or run TEMPLATE PREFIX PROGRAM [ARGUMENT...]" >&2
    exit 2
    ;;
esac
