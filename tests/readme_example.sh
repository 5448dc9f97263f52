#!/bin/bash
# Runs the worked examples of docs/testing.md exactly as written: their tests and their shell steps,
# taken from the blocks marked "<!-- example: NAME -->" (the CI example) and
# "<!-- bench: NAME -->" (the test-bench example), each in a scratch directory where
# build/ferrin is the program under test. Then runs the CI example twice more to see it
# fail loudly, leaving nothing running and nothing behind: once without the program, once
# with its test's assertion made to fail.
# Usage: readme_example.sh docs/testing.md path/to/ferrin
set -euo pipefail
readme=$1
ferrin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each block after a line "<!-- SET: NAME -->" goes to SET/NAME.
mkdir -p "$work/example" "$work/bench"
awk -v dir="$work" '
    /^<!-- (example|bench): .* -->$/ { set = substr($2, 1, length($2) - 1); name = $3; next }
    name != "" && /^```/ { if (inside) { inside = 0; name = "" } else inside = 1; next }
    inside { print > (dir "/" set "/" name) }
' "$readme"
for file in example/device_test.py example/run.sh bench/retry_test.py bench/run.sh; do
    [ -s "$work/$file" ] || { echo "$file not found in $readme"; exit 1; }
done

# Runs example SET as HOW (as-written, missing, failing) in a directory of its own, in a
# session of its own, with its temporary files under a folder of its own. Sets status, out
# and left (processes it left running, and files it left behind).
run_example() {
    local set=$1 how=$2 dir=$work/$1-$2 session
    mkdir -p "$dir/build" "$dir/tmp" "$dir/runtime"
    chmod 700 "$dir/runtime"
    cp "$work/$set/"* "$dir/"
    [ "$how" = missing ] || ln -s "$(realpath "$ferrin")" "$dir/build/ferrin"
    [ "$how" != failing ] || sed -i 's/== b"\\x06"/== b"\\x15"/' "$dir/device_test.py"
    status=0
    (cd "$dir" && TMPDIR=$dir/tmp XDG_RUNTIME_DIR=$dir/runtime exec setsid bash run.sh \
        > out.txt 2>&1) &
    session=$!
    wait "$session" || status=$?
    left=$(pgrep -s "$session" -a || true)
    pkill -KILL -s "$session" 2>/dev/null || true
    left+=$(ls -A "$dir/tmp")
    out=$(cat "$dir/out.txt")
}

expect_success() {
    printf '%s\n' "$out"
    [ "$status" -eq 0 ] || { echo "the $1 example failed with status $status"; exit 1; }
    [ -z "$left" ] || { echo "the $1 example left behind: $left"; exit 1; }
}

run_example example as-written
expect_success CI
printf '%s\n' "$out" | grep -qx "ACK received"
printf '%s\n' "$out" | grep -qx "polled, status sent"
printf '%s\n' "$out" | grep -qx "Poll Timer 1 expired, send poll string"
printf '%s\n' "$out" | grep -qx "Port 1, Message acknowledged"

for how in missing failing; do
    run_example example $how
    [ "$status" -ne 0 ] || { printf '%s\n' "$out"; echo "the example passed with the program $how"; exit 1; }
    [ -z "$left" ] || { echo "the example, $how, left behind: $left"; exit 1; }
    echo "with the program $how: status $status, nothing left behind"
done

run_example bench as-written
expect_success test-bench
printf '%s\n' "$out" | grep -qx "retried after NAK"
