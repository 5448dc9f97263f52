#!/usr/bin/env bash
# winebench.sh [LINUX_FERRIN [WINDOWS_FERRIN]]: the Linux build and the Windows build under
# Wine, side by side in one run, each on socat cables of its own (COM1 and COM2, both open,
# COM2 quiet): CR→ACK median, CPU for 1 MB of mixed lines, idle wakeups. Prints a Markdown
# table for the README; progress goes to stderr. The peer runs on CPU 0, the programs and
# the Wine server on CPU 1, so that a cross-CPU wakeup costs both alike. Builds are taken
# as they are (scripts/build.sh, scripts/test-windows.sh make them).
set -euo pipefail
cd "$(dirname "$0")/.."
linux=$(realpath "${1:-build/ferrin}")
windows=$(realpath "${2:-build-win/ferrin.exe}")
tools=$PWD/build-win-tools
work=$(mktemp -d /tmp/ferrin-winebench.XXXXXX)
export WINEPREFIX=$work/wine WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cable() {
    socat pty,raw,echo=0,link="$work/$1" pty,raw,echo=0,link="$work/$1.peer" \
        </dev/null >/dev/null 2>&1 &
    pids+=($!)
}
for c in lin1 lin2 win1 win2; do cable $c; done
for c in lin1 lin2 win1 win2; do
    while [ ! -e "$work/$c.peer" ]; do sleep 0.1; done
done

echo "preparing a Wine prefix" >&2
mkdir -p "$WINEPREFIX"
taskset -c 1 wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
ports='HKLM\Software\Wine\Ports'
wine reg add "$ports" /v COM1 /t REG_SZ /d "$work/win1" /f >/dev/null 2>&1
wine reg add "$ports" /v COM2 /t REG_SZ /d "$work/win2" /f >/dev/null 2>&1
# Under Wine the platform reaches a program through the Windows environment only.
wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /t REG_SZ /d offscreen /f >/dev/null 2>&1
wineserver -k; wineserver -w || true
taskset -c 1 wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

settings='[Comport Setting]\nport1=1\nport2=2\nBaud rate 1=3\nBaud rate 2=3\n'
mkdir -p "$work/xdg"
printf "$settings[Devices]\nCOM1=$work/lin1\nCOM2=$work/lin2\n" >"$work/xdg/ferrin.ini"
for dir in "$(winepath -u 'C:\windows')" "$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')")"; do
    mkdir -p "$dir"
    printf "$settings" >"$dir/ferrin.ini"
done

echo "starting both programs" >&2
XDG_CONFIG_HOME=$work/xdg QT_QPA_PLATFORM=offscreen taskset -c 1 "$linux" \
    </dev/null >/dev/null 2>&1 &
linux_pid=$!
pids+=($linux_pid)
WINEPATH="$(winepath -w "$tools/qt6-mingw/bin");$(winepath -w /usr/lib/gcc/x86_64-w64-mingw32/12-posix);$(winepath -w /usr/x86_64-w64-mingw32/lib)" \
    taskset -c 1 wine "$windows" </dev/null >/dev/null 2>&1 &
pids+=($!)
sleep 3
# Ours, not another Wine's: told apart by the prefix in their environment.
ours() {
    for pid in $(pgrep -f "$1"); do
        if tr '\0' '\n' </proc/"$pid"/environ 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
            echo "$pid"
        fi
    done
}
windows_pids=$(ours 'ferrin\.exe' | paste -sd, -)
server_pid=$(ours wineserver | head -n 1)

cpu=$(grep -m1 "model name" /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
echo "Measured on $(nproc) × ${cpu:-unknown CPU}, $(wine --version), load average" \
    "$(cut -d' ' -f1-3 /proc/loadavg) at start; both programs offscreen, 9600 baud, XON/XOFF."
echo
taskset -c 0 /usr/bin/python3 bench/winepeer.py "$work/lin1.peer" "$linux_pid" \
    "$work/win1.peer" "$windows_pids" "$server_pid"
echo
echo "Load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
