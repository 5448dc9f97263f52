#!/bin/sh
# Runs a Windows test program under Wine. Its QtTest log does not reach a Unix pipe, so it
# goes to a file that is shown afterwards; the program's exit status is kept.
. "$(dirname "$0")/wine-env.sh"
log=$(mktemp /tmp/ferrin-test.XXXXXX)
wine "$@" -o "$(winepath -w "$log"),txt"
status=$?
cat "$log"
rm -f "$log"
exit $status
