#!/usr/bin/env bash
# Start-up time and peak memory of the real program for large settings files: 20 MB of
# empty lines and 100 MB of comments. The window is taken to be up once the program sits
# idle in its event loop (sleeping, no CPU time used for half a second); the time given is
# when it last used CPU, the memory its peak resident size. Usage: settingsstartup.sh [ferrin]
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/ferrin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ticks_per_second=$(getconf CLK_TCK)

# Prints "seconds peak-MB" for one run with $1 as ferrin.ini.
measure() {
    mkdir -p "$work/config"
    cp "$1" "$work/config/ferrin.ini"
    local start now pid cpu last_cpu last_change state
    start=$(date +%s%N)
    XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen "$program" &
    pid=$!
    last_cpu=-1
    last_change=$start
    while sleep 0.02; do
        now=$(date +%s%N)
        # Fields 3, 14 and 15 of /proc/PID/stat: state, user and system ticks (the name
        # in field 2 has no spaces here).
        read -r _ _ state _ _ _ _ _ _ _ _ _ _ utime stime _ <"/proc/$pid/stat"
        cpu=$((utime + stime))
        if ((cpu != last_cpu)); then
            last_cpu=$cpu
            last_change=$now
        elif [[ $state == S ]] && ((now - last_change > 500000000)); then
            break
        fi
    done
    local peak
    peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    awk -v ns=$((last_change - start)) -v kb="$peak" -v cpu="$last_cpu" -v hz="$ticks_per_second" \
        'BEGIN { printf "%.2f s (CPU %.2f s), peak %d MB\n", ns / 1e9, cpu / hz, kb / 1024 }'
}

head -c $((20 * 1024 * 1024)) /dev/zero | tr '\0' '\n' >"$work/empty-lines.ini"
# yes ends on a broken pipe, which pipefail would take for a failure.
{ yes '; a comment line of the kind an editor or a script leaves behind' || true; } |
    head -c $((100 * 1024 * 1024)) >"$work/comments.ini"

echo "Load average $(cut -d' ' -f1-3 /proc/loadavg) at start."
echo "20 MB of empty lines: $(measure "$work/empty-lines.ini")"
echo "100 MB of comments:   $(measure "$work/comments.ini")"
