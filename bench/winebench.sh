#!/usr/bin/env bash
# winebench.sh [--x] [LINUX_FERRIN [WINDOWS_BUILD_DIR]]: the Windows build under Wine against
# the floor of its platform and against the Linux build, in one run of interleaved rounds
# (ROUNDS, 5 unless set): CR→ACK p50, CPU for 1 MB of mixed lines, idle context switches.
# The floor is bench/floor_win.c, the same wire behaviour in plain Win32: a thread per port
# in blocking calls or in overlapped calls each waited for, or overlapped I/O in one thread;
# each ACK written alone, or the ACKs of one read in one write. Each program has socat
# cables of its own (COM1 and COM2, both open, COM2 quiet), and each Wine program a Wine
# prefix and server of its own, so that a server's work is its program's; one more prefix
# runs no program and shows what a server does by itself. Prints a Markdown table for the
# README; progress goes to stderr. The peer runs on CPU 0, the programs and everything of
# Wine's on CPU 1, so that a cross-CPU wakeup costs all alike. Builds are taken as they are
# (scripts/build.sh, scripts/test-windows.sh make them). The programs run offscreen, or with
# --x on an X display of their own (Xvfb, no window manager, on CPU 1 too) as a user runs
# them, where each round also measures ferrin's windows idle with the pointer resting over
# them (the pointer is parked in a corner otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
display=offscreen
if [ "${1:-}" = --x ]; then
    display=x
    shift
fi
linux=$(realpath "${1:-build/ferrin}")
winbuild=$(realpath "${2:-build-win}")
rounds=${ROUNDS:-5}
# The Qt the Windows build was configured with, for its DLLs.
qt=$(sed -n 's|^Qt6_DIR:PATH=\(.*\)/lib/cmake/Qt6$|\1|p' "$winbuild/CMakeCache.txt")
work=$(mktemp -d /tmp/ferrin-winebench.XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINEPREFIX
# The Wine programs: a name, then the program and its arguments.
programs=(
    "floor-threads ferrin_floor.exe threads"
    "floor-waited ferrin_floor.exe waited"
    "floor-overlapped ferrin_floor.exe overlapped"
    "floor-threads-gathered ferrin_floor.exe threads gathered"
    "floor-overlapped-gathered ferrin_floor.exe overlapped gathered"
    "ferrin.exe ferrin.exe"
)
# WINE_PROGRAMS="floor-threads ferrin.exe" measures only those (and the Linux build): a
# quicker look while working on one of them.
if [ -n "${WINE_PROGRAMS:-}" ]; then
    chosen=()
    for program in "${programs[@]}"; do
        [[ " $WINE_PROGRAMS " != *" ${program%% *} "* ]] || chosen+=("$program")
    done
    programs=("${chosen[@]}")
fi
# A folder of each one's own: its prefix, and its cables' ends in front of it.
place() { echo "$work/${1%.exe}"; }
prefixes=(none)
for program in "${programs[@]}"; do prefixes+=("${program%% *}"); done
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for name in "${prefixes[@]}"; do
        WINEPREFIX=$(place "$name") wineserver -k 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

if [ $display = x ]; then
    scripts/setup.sh socat xvfb xdotool
    taskset -c 1 Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" \
        </dev/null >/dev/null 2>&1 &
    pids+=("$!")
    while [ ! -s "$work/display" ]; do sleep 0.1; done
    DISPLAY=:$(head -n 1 "$work/display")
    export DISPLAY
fi

cable() {
    socat pty,raw,echo=0,link="$1" pty,raw,echo=0,link="$1.peer" \
        </dev/null >/dev/null 2>&1 &
    pids+=("$!")
}
for name in linux "${prefixes[@]:1}"; do
    cable "$(place "$name")-1"
    cable "$(place "$name")-2"
done
for name in linux "${prefixes[@]:1}"; do
    while [ ! -e "$(place "$name")-1.peer" ] || [ ! -e "$(place "$name")-2.peer" ]; do
        sleep 0.1
    done
done

# A Wine prefix of its own for each program, its COM1 and COM2 on the program's cables.
prepare() {
    local name=$1
    export WINEPREFIX
    WINEPREFIX=$(place "$name")
    mkdir -p "$WINEPREFIX"
    taskset -c 1 wineserver -p </dev/null >/dev/null 2>&1
    taskset -c 1 wineboot -i </dev/null >/dev/null 2>&1
    local ports='HKLM\Software\Wine\Ports'
    wine reg add "$ports" /v COM1 /t REG_SZ /d "$WINEPREFIX-1" /f >/dev/null 2>&1
    wine reg add "$ports" /v COM2 /t REG_SZ /d "$WINEPREFIX-2" /f >/dev/null 2>&1
    # Under Wine the platform reaches a program through the Windows environment only.
    [ $display = x ] ||
        wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /t REG_SZ /d offscreen /f \
            >/dev/null 2>&1
    wineserver -k; wineserver -w || true
    taskset -c 1 wineserver -p </dev/null >/dev/null 2>&1
    taskset -c 1 wine cmd /c exit </dev/null >/dev/null 2>&1
    unset WINEPREFIX
}
for name in "${prefixes[@]}"; do
    echo "preparing a Wine prefix for $name" >&2
    prepare "$name"
done

settings='[Comport Setting]\nport1=1\nport2=2\nBaud rate 1=3\nBaud rate 2=3\n'
mkdir -p "$work/xdg"
printf '%b[Devices]\nCOM1=%s-1\nCOM2=%s-2\n' "$settings" "$(place linux)" "$(place linux)" \
    >"$work/xdg/ferrin.ini"
export WINEPREFIX
WINEPREFIX=$(place ferrin.exe)
for dir in "$(winepath -u 'C:\windows')" \
    "$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')")"; do
    mkdir -p "$dir"
    printf '%b' "$settings" >"$dir/ferrin.ini"
done
unset WINEPREFIX

echo "starting the programs" >&2
platform=offscreen
[ $display = offscreen ] || platform=xcb
XDG_CONFIG_HOME=$work/xdg QT_QPA_PLATFORM=$platform taskset -c 1 "$linux" \
    </dev/null >/dev/null 2>&1 &
linux_pid=$!
pids+=("$linux_pid")
export WINEPREFIX
WINEPREFIX=$(place none)
winepath="$(winepath -w "$qt/bin");$(winepath -w \
    /usr/lib/gcc/x86_64-w64-mingw32/12-posix);$(winepath -w /usr/x86_64-w64-mingw32/lib)"
unset WINEPREFIX
for program in "${programs[@]}"; do
    read -r name exe args <<<"$program"
    # shellcheck disable=SC2086 # the arguments are words
    WINEPREFIX=$(place "$name") WINEPATH=$winepath taskset -c 1 wine "$winbuild/$exe" $args \
        </dev/null >/dev/null 2>&1 &
    pids+=("$!")
done
sleep 3
# A prefix's own processes, told apart from another Wine's by the prefix in their
# environment.
ours() {
    for pid in $(pgrep -f "$2"); do
        if tr '\0' '\n' </proc/"$pid"/environ 2>/dev/null |
            grep -qx "WINEPREFIX=$(place "$1")"; then
            echo "$pid"
        fi
    done
}
sides=()
for program in "${programs[@]}"; do
    read -r name exe _ <<<"$program"
    program_pids=$(ours "$name" "${exe//./\\.}" | paste -sd+ -)
    server=$(ours "$name" wineserver | head -n 1)
    if [ -z "$program_pids" ] || [ -z "$server" ]; then
        echo "winebench: $name did not start" >&2
        exit 1
    fi
    side="$name=$(place "$name")-1.peer,$program_pids,$server"
    [[ $name != *-gathered ]] || side+=",burst"
    sides+=("$side")
done
sides+=("linux=$(place linux)-1.peer,$linux_pid")
shown="offscreen"
if [ $display = x ]; then
    # The window each program shows, side by side; the pointer rests over none of them but
    # when asked.
    window_of() {
        timeout 60 xdotool search --sync --onlyvisible --pid "$1" 2>/dev/null | head -n 1
    }
    windows=$(window_of "$(ours ferrin.exe 'ferrin\.exe' | head -n 1)")
    linux_window=$(window_of "$linux_pid")
    if [ -z "$windows" ] || [ -z "$linux_window" ]; then
        echo "winebench: no window shown" >&2
        exit 1
    fi
    eval "$(xdotool getwindowgeometry --shell "$windows")"
    xdotool windowmove --sync "$linux_window" $((X + WIDTH + 20)) "$Y"
    export WINEPEER_POINTER="ferrin.exe=$windows linux=$linux_window"
    shown="on an X display of their own (Xvfb $(xdpyinfo 2>/dev/null |
        sed -n 's/^ *dimensions: *\([0-9x]*\) .*/\1/p'), no window manager)"
fi

cpu=$(grep -m1 "model name" /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
echo "Measured at commit $(git rev-parse --short HEAD) on $(nproc) × ${cpu:-unknown CPU}," \
    "$(wine --version), load average $(cut -d' ' -f1-3 /proc/loadavg) at start; the" \
    "programs $shown, 9600 baud, XON/XOFF."
echo
taskset -c 0 /usr/bin/python3 bench/winepeer.py "$rounds" "$(ours none wineserver | head -n 1)" \
    "${sides[@]}"
echo
echo "Load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
