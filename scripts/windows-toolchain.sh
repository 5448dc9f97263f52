#!/usr/bin/env bash
# Installs what the Windows cross build needs (MinGW-w64, Wine, NSIS, Qt built for Windows)
# into build-win-tools/ and prints the cmake flags that select it. The toolchain is taken
# from ../shared/toolchains beside the project, or from $FERRIN_TOOLCHAINS.
set -euo pipefail
cd "$(dirname "$0")/.."
toolchains=${FERRIN_TOOLCHAINS:-../shared/toolchains}
if [ ! -f "$toolchains/setup-windows-toolchain.sh" ]; then
    echo "windows-toolchain: no Windows toolchain at $toolchains (expected" \
        "setup-windows-toolchain.sh and the cross-built Qt there; set FERRIN_TOOLCHAINS" \
        "to its folder)" >&2
    exit 1
fi
bash "$toolchains/setup-windows-toolchain.sh" "$PWD/build-win-tools" | tail -n 1
