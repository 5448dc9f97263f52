#!/bin/sh
# Fails when the program given loads Qt's GUI or widget library.
libs=$(ldd "$1") || exit 1
printf '%s\n' "$libs" | grep -q 'libQt6Core' || exit 1
if printf '%s\n' "$libs" | grep -E 'libQt6(Gui|Widgets)'; then
    exit 1
fi
