#!/usr/bin/env bash
# Starts two virtual null-modem cables with socat and maps COM1 and COM2 onto them; a
# settings file that chooses no ports gets Port 1 on COM1 and Port 2 on COM2.
#   program side: /tmp/ferrin/com1, /tmp/ferrin/com2
#   peer side:    /tmp/ferrin/peer1, /tmp/ferrin/peer2
# Safe to run again: cables that are up are left as they are (a running program keeps its
# ports); a cable that is down is started afresh with its partner.
#   scripts/null-modem.sh stop    ends the cables
# FERRIN_CABLES names another folder than /tmp/ferrin.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${FERRIN_CABLES:-/tmp/ferrin}

cable() { echo "socat pty,raw,echo=0,link=$dir/com$1 pty,raw,echo=0,link=$dir/peer$1"; }

# The processes that are this folder's cable n, found by their exact command line, so that
# nothing else is ever stopped and cables an older run left behind are found too.
cable_pids() {
    local want pid
    want=$(cable "$1")
    for pid in $(pgrep -x socat || true); do
        [ "$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)" = "$want " ] && echo "$pid"
    done
    return 0
}

stop_cables() {
    local pids
    pids=$( (cable_pids 1; cable_pids 2) | sort -u)
    [ -z "$pids" ] && return 0
    kill $pids 2>/dev/null || true
    # Each socat removes its links as it goes: wait, so that new links made after this are
    # not removed by an old cable on its way out.
    local pid tries
    for pid in $pids; do
        for tries in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
    done
}

if [ "${1:-}" = stop ]; then
    stop_cables
    rm -f "$dir/socat.pids"
    echo "Cables stopped"
    exit 0
fi
[ $# -eq 0 ] || { echo "usage: $0 [stop]" >&2; exit 2; }

scripts/setup.sh socat
mkdir -p "$dir"
up=0
for n in 1 2; do
    count=$(cable_pids $n | wc -l)
    [ "$count" -eq 1 ] && [ -e "$dir/com$n" ] && [ -e "$dir/peer$n" ] && up=$((up + 1))
done
if [ "$up" -eq 2 ]; then
    echo "Cables are up: $dir/com1 - $dir/peer1, $dir/com2 - $dir/peer2"
else
    stop_cables
    : > "$dir/socat.pids"
    for n in 1 2; do
        socat "pty,raw,echo=0,link=$dir/com$n" "pty,raw,echo=0,link=$dir/peer$n" \
            </dev/null >/dev/null 2>&1 &
        echo $! >> "$dir/socat.pids"
    done
    timeout 5 sh -c "until [ -e '$dir/peer1' ] && [ -e '$dir/peer2' ]; do sleep 0.05; done"
fi

config="${XDG_CONFIG_HOME:-$HOME/.config}"
ini="$config/ferrin.ini"
mkdir -p "$config"

# A key's value as the program reads it: names in any case, spaces around them ignored, the
# first section and key of a name only. Empty when the file has no such key.
ini_value() {
    [ -f "$ini" ] || return 0
    awk -v want_section="$(echo "$1" | tr 'A-Z' 'a-z')" -v want_key="$(echo "$2" | tr 'A-Z' 'a-z')" '
        function trim(s) { gsub(/^[ \t\r]+|[ \t\r]+$/, "", s); return s }
        /^[ \t]*;/ { next }
        /^[ \t]*\[/ {
            name = tolower(trim($0)); gsub(/^\[[ \t]*|[ \t]*\]$/, "", name)
            if (inside) exit
            inside = (name == want_section && !seen[name]++)
            next
        }
        inside && index($0, "=") {
            key = tolower(trim(substr($0, 1, index($0, "=") - 1)))
            if (key == want_key) { print trim(substr($0, index($0, "=") + 1)); exit }
        }' "$ini"
}
# Appends to the file, on a line of its own.
append() {
    [ ! -s "$ini" ] || [ -z "$(tail -c1 "$ini")" ] || echo >> "$ini"
    printf "$@" >> "$ini"
}
has_section() { [ -f "$ini" ] && grep -qi "^[[:space:]]*\[[[:space:]]*$1[[:space:]]*\]" "$ini"; }

if ! has_section devices; then
    append '[Devices]\nCOM1=%s/com1\nCOM2=%s/com2\n' "$dir" "$dir"
    echo "Mapped COM1 and COM2 in $ini"
elif [ "$(ini_value devices com1)" = "$dir/com1" ] && [ "$(ini_value devices com2)" = "$dir/com2" ]; then
    echo "COM1 and COM2 in $ini are the cables already"
else
    echo "$ini has a [Devices] section of its own; set COM1=$dir/com1 and COM2=$dir/com2" \
        "there, or start the program with --port1 $dir/com1 --port2 $dir/com2"
fi
# Without a port chosen the window opens nothing: a file that chooses none gets Port 1 on
# COM1 and Port 2 on COM2, so the trial starts with both open. A choice already made stays.
if ! has_section "comport setting"; then
    append '[Comport Setting]\nport1=1\nport2=2\nBaud rate 1=3\nBaud rate 2=3\n'
    echo "Chose Port 1 on COM1 and Port 2 on COM2 at 9600 baud in $ini"
elif [ "$(ini_value "comport setting" port1)" != 1 ] || [ "$(ini_value "comport setting" port2)" != 2 ]; then
    echo "Ports chosen in $ini are kept: choose Use Comm 1 and Use Comm 2 in the window," \
        "Save setup, then Re-start"
fi
echo "Peers: $dir/peer1 (Port 1 on COM1), $dir/peer2 (Port 2 on COM2)"
echo "Stop them with: scripts/null-modem.sh stop"
