#!/bin/bash
# Runs the README's automated-test example exactly as written: its test and its shell
# steps, taken from the blocks marked "example:", in a scratch directory where build/ferrin
# is the program under test. Then runs it twice more to see it fail loudly, leaving nothing
# running and nothing behind: once without the program, once with the test's assertion
# made to fail.
# Usage: readme_example.sh README.md path/to/ferrin
set -euo pipefail
readme=$1
ferrin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each block after a line "<!-- example: NAME -->" goes to NAME.
awk -v dir="$work" '
    /^<!-- example: .* -->$/ { name = $3; next }
    name != "" && /^```/ { if (inside) { inside = 0; name = "" } else inside = 1; next }
    inside { print > (dir "/" name) }
' "$readme"
[ -s "$work/ack_test.py" ] && [ -s "$work/run.sh" ] || { echo "example not found in $readme"; exit 1; }

# Runs the example in a directory of its own, in a session of its own, with its temporary
# files under a folder of its own. Sets status, out and left (processes the example left
# running, and files it left behind).
run_example() {
    local dir=$work/$1 session
    mkdir -p "$dir/build" "$dir/tmp" "$dir/runtime"
    chmod 700 "$dir/runtime"
    cp "$work/ack_test.py" "$work/run.sh" "$dir/"
    [ "$1" = missing ] || ln -s "$(realpath "$ferrin")" "$dir/build/ferrin"
    [ "$1" != failing ] || sed -i 's/== b"\\x06"/== b"\\x15"/' "$dir/ack_test.py"
    status=0
    (cd "$dir" && TMPDIR=$dir/tmp XDG_RUNTIME_DIR=$dir/runtime exec setsid bash run.sh > out.txt 2>&1) &
    session=$!
    wait "$session" || status=$?
    left=$(pgrep -s "$session" -a || true)
    pkill -KILL -s "$session" 2>/dev/null || true
    left+=$(ls -A "$dir/tmp")
    out=$(cat "$dir/out.txt")
}

run_example as-written
printf '%s\n' "$out"
[ "$status" -eq 0 ] || { echo "the example failed with status $status"; exit 1; }
[ -z "$left" ] || { echo "the example left behind: $left"; exit 1; }
printf '%s\n' "$out" | grep -qx "ACK received"
printf '%s\n' "$out" | grep -qx "Port 1, Message acknowledged"

for how in missing failing; do
    run_example $how
    [ "$status" -ne 0 ] || { printf '%s\n' "$out"; echo "the example passed with the program $how"; exit 1; }
    [ -z "$left" ] || { echo "the example, $how, left behind: $left"; exit 1; }
    echo "with the program $how: status $status, nothing left behind"
done
