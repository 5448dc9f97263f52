#!/bin/sh
# wine-lines.sh start|stop DIR: two null-modem cables made of pseudo-terminals, mapped into
# the Wine prefix: COM1 and COM2 are the program's ends, COM8 and COM9 the peers' ends,
# COM3 is a device that is no serial line, COM4 a line whose peer hangs up after one byte.
set -eu
. "$(dirname "$0")/wine-env.sh"
dir=$2
ports='HKLM\Software\Wine\Ports'
case $1 in
start)
    mkdir -p "$dir"
    for n in 1 2; do
        # Detached from the test's output, which ctest reads until every writer is gone.
        socat pty,raw,echo=0,link="$dir/com$n" pty,raw,echo=0,link="$dir/peer$n" \
            </dev/null >/dev/null 2>&1 &
        echo $! >>"$dir/socat.pids"
    done
    socat pty,raw,echo=0,link="$dir/com4" SYSTEM:'head -c 1 >/dev/null' \
        </dev/null >/dev/null 2>&1 &
    echo $! >>"$dir/socat.pids"
    for link in com1 peer1 com2 peer2 com4; do
        i=0
        while [ ! -e "$dir/$link" ]; do
            i=$((i + 1)); [ $i -lt 100 ] || { echo "socat made no pty" >&2; exit 1; }
            sleep 0.1
        done
    done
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
stop)
    [ ! -f "$dir/socat.pids" ] || kill $(cat "$dir/socat.pids") 2>/dev/null || true
    rm -rf "$dir"
    ;;
esac
