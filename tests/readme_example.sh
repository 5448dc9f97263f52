#!/bin/bash
# Runs the README's automated-test example exactly as written: its test and its shell
# steps, taken from the blocks marked "example:", in a scratch directory where build/ferrin
# is the program under test.
# Usage: readme_example.sh README.md path/to/ferrin
set -euo pipefail
readme=$1
ferrin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/build"
ln -s "$(realpath "$ferrin")" "$work/build/ferrin"

# Each block after a line "<!-- example: NAME -->" goes to NAME.
awk -v dir="$work" '
    /^<!-- example: .* -->$/ { name = $3; next }
    name != "" && /^```/ { if (inside) { inside = 0; name = "" } else inside = 1; next }
    inside { print > (dir "/" name) }
' "$readme"
[ -s "$work/ack_test.py" ] && [ -s "$work/run.sh" ] || { echo "example not found in $readme"; exit 1; }

cd "$work"
# In a session of its own, so that nothing it started outlives a failure.
setsid bash -e run.sh > out.txt 2>&1 &
session=$!
status=0
wait "$session" || status=$?
pkill -KILL -s "$session" 2>/dev/null || true
out=$(cat out.txt)
printf '%s\n' "$out"
[ "$status" -eq 0 ] || { echo "the example failed with status $status"; exit 1; }
printf '%s\n' "$out" | grep -qx "ACK received"
printf '%s\n' "$out" | grep -qx "Port 1, Message acknowledged"
