#!/usr/bin/env bash
# Installs what the Windows cross build needs (MinGW-w64, Wine, NSIS, Ninja) and prints the
# cmake flags that select Qt built for Windows: the one in $FERRIN_WINDOWS_QT (a Qt built from
# its sources as docs/windows.md says), or else a prebuilt one that a toolchain folder
# ($FERRIN_TOOLCHAINS, ../shared/toolchains beside the project when unset) unpacks into
# build-win-tools/.
set -euo pipefail
cd "$(dirname "$0")/.."
qt=${FERRIN_WINDOWS_QT:-}
if [ -z "$qt" ]; then
    toolchains=${FERRIN_TOOLCHAINS:-../shared/toolchains}
    if [ ! -f "$toolchains/setup-windows-toolchain.sh" ]; then
        echo "windows-toolchain: no Qt for Windows: build it as docs/windows.md says and set" \
            "FERRIN_WINDOWS_QT to the folder it is installed in" >&2
        exit 1
    fi
    bash "$toolchains/setup-windows-toolchain.sh" "$PWD/build-win-tools" >/dev/null
    qt=$PWD/build-win-tools/qt6-mingw
fi
qt=$(realpath "$qt")
if [ ! -f "$qt/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
    echo "windows-toolchain: $qt holds no Qt built for Windows (no lib/cmake/Qt6)" >&2
    exit 1
fi
scripts/setup.sh g++-mingw-w64-x86-64-posix wine wine64 nsis ninja-build >&2
echo "-DCMAKE_TOOLCHAIN_FILE=$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    "-DQT_CHAINLOAD_TOOLCHAIN_FILE=$PWD/cmake/mingw64.cmake -DQT_HOST_PATH=/usr"
