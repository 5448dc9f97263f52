#!/bin/sh
# wine-lines.sh start|stop DIR: two null-modem cables made of pseudo-terminals, mapped into
# the Wine prefix: COM1 and COM2 are the program's ends, COM8 and COM9 the peers' ends,
# COM3 is a device that is no serial line, COM4 a line whose peer hangs up after one byte.
# wine-lines.sh cut|mend|unlink DIR N TOKEN: cable N is pulled out (both ends hang up and
# their paths go away), plugged in again at the same paths, or its program end's path
# removed; then TOKEN is written to DIR/doneN. Wine keeps the mapping; what it points at
# comes and goes. The tests ask for these from inside Wine, through the copy of this script
# kept in DIR, and wait for their token: Wine cannot wait for a Unix process to end.
set -eu
. "$(dirname "$0")/wine-env.sh"
dir=$2
n=${3:-}
ports='HKLM\Software\Wine\Ports'

# Waits until every path given exists (or, with -n, until none does).
wait_paths() {
    want=exists
    if [ "$1" = -n ]; then want=gone; shift; fi
    i=0
    for path in "$@"; do
        while { [ $want = exists ] && [ ! -e "$path" ]; } ||
              { [ $want = gone ] && [ -e "$path" ]; }; do
            i=$((i + 1)); [ $i -lt 100 ] || { echo "wine-lines: $path not $want" >&2; exit 1; }
            sleep 0.1
        done
    done
}

plug() {
    # Detached from the test's output, which ctest reads until every writer is gone.
    socat pty,raw,echo=0,link="$dir/com$1" pty,raw,echo=0,link="$dir/peer$1" \
        </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/cable$1.pid"
    wait_paths "$dir/com$1" "$dir/peer$1"
}

case $1 in
start)
    mkdir -p "$dir"
    cp "$0" "$(dirname "$0")/wine-env.sh" "$dir/"
    plug 1
    plug 2
    socat pty,raw,echo=0,link="$dir/com4" SYSTEM:'head -c 1 >/dev/null' \
        </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/cable4.pid"
    wait_paths "$dir/com4"
    wine reg add "$ports" /v COM1 /t REG_SZ /d "$dir/com1" /f >/dev/null
    wine reg add "$ports" /v COM2 /t REG_SZ /d "$dir/com2" /f >/dev/null
    wine reg add "$ports" /v COM8 /t REG_SZ /d "$dir/peer1" /f >/dev/null
    wine reg add "$ports" /v COM9 /t REG_SZ /d "$dir/peer2" /f >/dev/null
    wine reg add "$ports" /v COM3 /t REG_SZ /d /dev/null /f >/dev/null
    wine reg add "$ports" /v COM4 /t REG_SZ /d "$dir/com4" /f >/dev/null
    # Wine reads the mapping when its server starts. The server and Wine's own services
    # stay up for the tests that follow; started here, away from ctest's output pipe,
    # which they would otherwise hold open.
    wineserver -k || true
    wineserver -w || true
    wineserver -p </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
cut)
    [ ! -f "$dir/cable$n.pid" ] || kill "$(cat "$dir/cable$n.pid")" 2>/dev/null || true
    rm -f "$dir/cable$n.pid"
    wait_paths -n "$dir/com$n" "$dir/peer$n"
    ;;
mend)
    [ ! -f "$dir/cable$n.pid" ] || kill "$(cat "$dir/cable$n.pid")" 2>/dev/null || true
    wait_paths -n "$dir/peer$n"
    rm -f "$dir/com$n"
    plug "$n"
    ;;
unlink)
    rm -f "$dir/com$n"
    ;;
stop)
    for pidfile in "$dir"/cable*.pid; do
        [ ! -f "$pidfile" ] || kill "$(cat "$pidfile")" 2>/dev/null || true
    done
    rm -rf "$dir"
    ;;
esac
[ -z "${4:-}" ] || echo "$4" >"$dir/done$n"
