#!/bin/sh
# Starts the program with no display at all: one clear line, a failing exit status.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" 2>&1)
status=$?
printf '%s\n' "$out"
[ "$status" -ne 0 ] || exit 1
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || exit 1
printf '%s\n' "$out" | grep -q "no display"
