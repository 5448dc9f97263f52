#!/usr/bin/env bash
# Writes docs/window-wine.png: the Windows program (build-win/ferrin, made by
# scripts/test-windows.sh) under Wine on a virtual X display, with both ports open on
# null-modem cables and a few messages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh socat xvfb imagemagick
[ -x build-win/ferrin/ferrin.exe ] || { echo "run scripts/test-windows.sh first" >&2; exit 1; }
work=$(mktemp -d /tmp/ferrin-shot.XXXXXX)
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
. tests/windows/wine-env.sh
cleanup() {
    wineserver -k 2>/dev/null || true
    sh tests/windows/wine-lines.sh stop "$work/lines" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
sh tests/windows/wine-lines.sh start "$work/lines"
appdata=$(winepath -u "$(wine cmd /c echo %APPDATA% | tr -d '\r')")
mkdir -p "$appdata"
printf '[Comport Setting]\r\nport1=1\r\nport2=2\r\nBaud rate 1=3\r\nBaud rate 2=3\r\n' >"$appdata/ferrin.ini"

# Wine's own desktop window gives the program its Windows frame and caption.
xvfb-run -a -s "-screen 0 1024x640x24" bash -c '
    wine explorer /desktop=ferrin,1024x640 build-win/ferrin/ferrin.exe &
    sleep 20
    printf "HELLO\r\n" >"$1/lines/peer1"; sleep 0.5
    printf "S" >"$1/lines/peer2"; sleep 0.5
    printf "READY 42\r" >"$1/lines/peer2"; sleep 2
    # The desktop around the window is one plain colour: trim it away.
    /usr/bin/import -window root "$1/root.png"
    /usr/bin/convert "$1/root.png" -trim +repage "$1/shot.png"
    wineserver -k
' _ "$work"
cp "$work/shot.png" docs/window-wine.png
echo "wrote docs/window-wine.png"
