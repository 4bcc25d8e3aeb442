#!/usr/bin/env bash
# Starts and stops the Wine session a test run uses.
#   start PREFIX: makes a fresh prefix with the null graphics driver (real
#                 windows without a display) and the DLL overrides below in
#                 its registry, and keeps one wineserver alive so every test
#                 program starts fast;
#   stop PREFIX:  ends that wineserver and everything running in the prefix.
set -euo pipefail

action=$1
export WINEPREFIX=$(realpath -m "$2")
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
# No winemenubuilder: it would copy every link into the host's menus and hold
# link files open while the tests delete them.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

case "$action" in
start)
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
        rm -rf "$WINEPREFIX"
    fi
    mkdir -p "$(dirname "$WINEPREFIX")"
    # Wine's own processes outlive this script: keep them off ctest's pipes.
    wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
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
    wineserver -k
    wineserver -w
    wineserver -p </dev/null >/dev/null 2>&1
    # The first program starts Wine's services and desktop, which stay for the
    # session; start them here so they never hold a test's output pipes open.
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1
    echo "Wine prefix ready: $WINEPREFIX ($(wine --version))"
    ;;
stop)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    echo "Wine session stopped"
    ;;
*)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
