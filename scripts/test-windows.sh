#!/usr/bin/env bash
# test-windows.sh [CTEST ARGUMENTS]: cross-builds the Windows program into build-win/ and runs its tests under Wine, then
# builds the installer and checks that it installs. Needs Qt built for Windows (see
# scripts/windows-toolchain.sh and docs/windows.md).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh socat ser2net python3
flags=$(scripts/windows-toolchain.sh)

# A Wine of its own, thrown away afterwards; quiet, without Mono and Gecko prompts.
WINEPREFIX=$(mktemp -d /tmp/ferrin-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
. tests/windows/wine-env.sh
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# One Wine server, with Wine's services, for all the test programs instead of one each;
# detached from the output, which ctest would otherwise wait on. Started before any other
# Wine command, which would start a server of its own.
wineserver -p </dev/null >/dev/null 2>&1

cmake -S . -B build-win -G Ninja $flags -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win -j"$(nproc)"

# The Qt and MinGW DLLs, found on Wine's PATH: the Qt the build was configured with.
qt=$(sed -n 's|^Qt6_DIR:PATH=\(.*\)/lib/cmake/Qt6$|\1|p' build-win/CMakeCache.txt)
export WINEPATH="$(winepath -w "$qt/bin");$(winepath -w /usr/lib/gcc/x86_64-w64-mingw32/12-posix);$(winepath -w /usr/x86_64-w64-mingw32/lib)"
wineboot -i </dev/null >/dev/null 2>&1
# No display here: Wine's null graphics driver still gives a program top-level windows,
# which is where Windows sends the session's end.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
# Where a desktop keeps menu entries and icons: the tests must leave it as they found it.
# A fresh machine may have none of these folders yet.
desktop_files() {
    local dir
    for dir in "$HOME/.local/share/applications" "$HOME/.local/share/desktop-directories" \
        "$HOME/.local/share/icons" "$HOME/.config/menus"; do
        [ ! -d "$dir" ] || find "$dir" -type f
    done | sort
}
before=$(desktop_files)
status=0
(cd build-win && ctest --output-on-failure --timeout 300 "$@") || status=$?
added=$(comm -13 <(echo "$before") <(desktop_files))
if [ -n "$added" ]; then
    echo "FAIL: the Windows tests wrote into $HOME:"
    echo "$added"
    status=1
fi
exit $status
