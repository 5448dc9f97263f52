#!/bin/sh
# install.sh SETUP: installs silently into a fresh folder, runs the installed program,
# checks the start-menu entry, and uninstalls silently again.
set -eu
. "$(dirname "$0")/wine-env.sh"
target='C:\ferrin-install-test'
unix=$(winepath -u "$target")
rm -rf "$unix"
wine "$1" /S "/D=$target"
[ -f "$unix/ferrin.exe" ] && [ -f "$unix/platforms/qwindows.dll" ] && [ -f "$unix/uninstall.exe" ]
menu=$(winepath -u 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\ferrin')
[ -f "$menu/ferrin.lnk" ]
# Without WINEPATH: the installed folder must be complete by itself.
version=$(env -u WINEPATH wine "$unix/ferrin.exe" --version | tr -d '\r')
echo "$version"
[ "$version" = "ferrin $2" ]
wine "$unix/uninstall.exe" /S
# The uninstaller runs on from a copy of itself; give it a moment to finish.
i=0
while [ -e "$unix/ferrin.exe" ] && [ $i -lt 100 ]; do sleep 0.2; i=$((i + 1)); done
[ ! -e "$unix/ferrin.exe" ] && [ ! -e "$menu/ferrin.lnk" ]
# The installer tool's uninstaller runs from a copy of itself in %TEMP%, which cannot delete
# itself: the tool leaves it to the system to remove at the next start of Windows.
wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
    /v PendingFileRenameOperations | tr -d '\r' | grep -q 'nsu[0-9]*\.tmp\\Un\.exe'
