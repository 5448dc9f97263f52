#!/bin/bash
# scripts/null-modem.sh run twice keeps its two cables (a running program keeps its ports),
# replaces a cable that went down, and "stop" ends them; it maps COM1 and COM2 and chooses
# the ports in a file that has none, and leaves a file's own choice alone. Its cables live in a folder of
# their own here, its mapping in a settings folder of its own.
# Usage: null_modem_test.sh path/to/scripts/null-modem.sh
set -euo pipefail
script=$1
work=$(mktemp -d)
export FERRIN_CABLES=$work/cables XDG_CONFIG_HOME=$work/config
trap 'kill $(cable_pids) 2>/dev/null || true; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }
# The socat processes of the cables in this test's folder (of cable $1 only, when given).
cable_pids() {
    local pid
    for pid in $(pgrep -x socat || true); do
        tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q "link=$FERRIN_CABLES/com${1:-}" &&
            echo "$pid"
    done
    return 0
}
cables() { cable_pids | wc -l; }
# A byte written on the peer side of cable n arrives on the program side.
carries() {
    local got
    exec 3<> "$FERRIN_CABLES/com$1"
    printf 'Z' > "$FERRIN_CABLES/peer$1"
    got=$(timeout 5 head -c1 <&3) || true
    exec 3>&-
    [ "$got" = Z ]
}

"$script" > "$work/first.txt"
[ "$(cables)" -eq 2 ] || fail "first run: $(cables) cables"
target=$(readlink "$FERRIN_CABLES/com1")
grep -qx "COM1=$FERRIN_CABLES/com1" "$XDG_CONFIG_HOME/ferrin.ini" || fail "COM1 not mapped"

for run in 2 3; do
    "$script" > "$work/again.txt"
    grep -q "Cables are up" "$work/again.txt" || fail "run $run: $(cat "$work/again.txt")"
    [ "$(cables)" -eq 2 ] || fail "run $run: $(cables) cables"
done
# The program side was not re-pointed under a program that has it open.
[ "$(readlink "$FERRIN_CABLES/com1")" = "$target" ] || fail "com1 was re-pointed"
carries 1 || fail "cable 1 carries nothing"
carries 2 || fail "cable 2 carries nothing"
[ "$(grep -ci '^\[devices\]' "$XDG_CONFIG_HOME/ferrin.ini")" -eq 1 ] || fail "mapped twice"
grep -q "are the cables already" "$work/again.txt" || fail "run again: $(cat "$work/again.txt")"
! grep -q "set COM1" "$work/again.txt" || fail "asks to change its own mapping: $(cat "$work/again.txt")"

# A fresh file gets both ports chosen, once; a file's own choice and its own devices are
# kept, and the script says what to do instead.
for setting in "port1=1" "port2=2" "Baud rate 1=3" "Baud rate 2=3"; do
    [ "$(grep -cx "$setting" "$XDG_CONFIG_HOME/ferrin.ini")" -eq 1 ] || fail "$setting not chosen once"
done
ini=$XDG_CONFIG_HOME/ferrin.ini
own=$'; the bench\r\n[comport setting]\r\n port1 = 0\r\n[DEVICES]\r\nCOM1 = /dev/ttyUSB0'
printf '%s' "$own" > "$ini"
"$script" > "$work/own.txt"
grep -q "set COM1=$FERRIN_CABLES/com1 and COM2=$FERRIN_CABLES/com2" "$work/own.txt" ||
    fail "a file's own devices: $(cat "$work/own.txt")"
grep -q "Ports chosen in $ini are kept" "$work/own.txt" || fail "a file's own ports: $(cat "$work/own.txt")"
[ "$(cat "$ini")" = "$own" ] || fail "a file's own settings were changed: $(cat "$ini")"
# Its own names, spelt as the user likes, for the cables and the same ports.
printf '[ devices ]\n com2 = %s/com2\nCom1=%s/com1\n[Comport Setting]\nPORT1=1\nport2 = 2\n' \
    "$FERRIN_CABLES" "$FERRIN_CABLES" > "$ini"
"$script" > "$work/same.txt"
grep -q "are the cables already" "$work/same.txt" || fail "its own spelling: $(cat "$work/same.txt")"
! grep -q "kept" "$work/same.txt" || fail "ports already chosen: $(cat "$work/same.txt")"

# A cable that went down is started afresh, and the links it leaves are those of the new one.
kill $(cable_pids 2)
"$script" > /dev/null
[ "$(cables)" -eq 2 ] || fail "after a cable went down: $(cables) cables"
carries 1 || fail "cable 1 after the restart"
carries 2 || fail "cable 2 after the restart"

"$script" stop > /dev/null
[ "$(cables)" -eq 0 ] || fail "stop left $(cables) cables"
[ ! -e "$FERRIN_CABLES/com1" ] && [ ! -e "$FERRIN_CABLES/peer2" ] || fail "links left behind"
"$script" stop > /dev/null || fail "a second stop failed"
echo "null-modem.sh: repeat runs, a lost cable and stop all work"
