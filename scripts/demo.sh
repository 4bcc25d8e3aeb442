#!/usr/bin/env bash
# The main job: a real uninstall under Wine. In a fresh Wine prefix it lays out
# a sample installation of the client (with a folder of an earlier version),
# starts the client, shows what is installed, runs the uninstall command
# exactly as registered, waits for the removal phase, and shows what is left.
# Installs what is missing first (scripts/setup.sh).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
prefix="$build/demo-prefix"
configure_and_build uninstall sample_installation test_client run_registered_uninstall

echo "Starting a fresh Wine prefix ($prefix)..."
start_wine_session "$prefix"

tests_bin="$build/tests/bin"
# The one Windows profile of the prefix; a glob, so any blank in the path stays.
profiles=("$prefix"/drive_c/users/*/AppData)
[ ${#profiles[@]} -eq 1 ] && [ -d "${profiles[0]}" ] ||
    { echo "no single user profile in $prefix" >&2; exit 1; }
profile=$(cd "${profiles[0]}/.." && pwd -P)
velmora="$profile/AppData/Local/Velmora"
entry_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora HalcyneClient'
scheme_key='HKCU\Software\Classes\halcynelaunch\shell\open\command'

# The data of one registry value, or nothing when it is missing.
reg_value() {
    { wine reg query "$1" "${@:2}" </dev/null 2>/dev/null || true; } | tr -d '\r' |
        sed -nE 's/^ +[^ ].* +REG_[A-Z_]+ +//p' | head -n 1
}

folder_line() {
    if [ -d "$2" ]; then
        printf '  %-16s %s (%d files)\n' "$1" "${2#"$profile"/}" "$(find "$2" -type f | wc -l)"
    else
        printf '  %-16s %s\n' "$1" "gone"
    fi
}

report() {
    echo "$1"
    folder_line "install folder" "$velmora/HalcyneClient"
    folder_line "earlier folder" "$velmora/HalcyneClient_V2"
    local links
    links=$(cd "$profile" && find Desktop "AppData/Roaming/Microsoft/Windows/Start Menu/Programs" \
        -maxdepth 1 -name '*Halcyne*.lnk' 2>/dev/null | sed 's|AppData/Roaming/Microsoft/Windows/||' |
        paste -sd, - | sed 's/,/, /g')
    printf '  %-16s %s\n' "links" "${links:-gone}"
    local value
    value=$(reg_value "$entry_key" /v UninstallString)
    printf '  %-16s %s\n' "uninstall entry" "${value:-gone}"
    value=$(reg_value "$scheme_key" /ve)
    printf '  %-16s %s\n' "URI scheme" "$([ -n "$value" ] && echo "halcynelaunch: $value" || echo gone)"
    local clients
    # A Wine process is named after its program file, cut to 15 characters;
    # its command line would hold the checkout's path, blanks and all.
    clients=$(ps -eo pid=,comm= | awk '$2 == "HalcyneClient.e" {print "pid " $1}' | paste -sd, -)
    printf '  %-16s %s\n' "running clients" "${clients:-none}"
    printf '  %-16s %s\n' "Velmora root" "$([ -d "$velmora" ] && echo kept || echo gone)"
}

wine "$tests_bin/sample_installation.exe" --previous </dev/null >/dev/null
wine "$velmora/HalcyneClient/HalcyneClient.exe" </dev/null >/dev/null 2>&1 &
client=$!
sleep 2
report "Installed:"
echo
wine "$tests_bin/run_registered_uninstall.exe" </dev/null | sed 's/^/  /'
client_exit=0
wait "$client" || client_exit=$?
echo "  the running client quit on the request with its own exit code $client_exit"
echo
report "After the uninstall:"
