#!/usr/bin/env bash
# Starts two virtual null-modem cables with socat and maps COM1 and COM2 onto them.
#   program side: /tmp/ferrin/com1, /tmp/ferrin/com2
#   peer side:    /tmp/ferrin/peer1, /tmp/ferrin/peer2
# Stop them with: kill $(cat /tmp/ferrin/socat.pids)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh socat
mkdir -p /tmp/ferrin
: > /tmp/ferrin/socat.pids
for n in 1 2; do
    socat pty,raw,echo=0,link=/tmp/ferrin/com$n pty,raw,echo=0,link=/tmp/ferrin/peer$n &
    echo $! >> /tmp/ferrin/socat.pids
done
sleep 0.5

config="${XDG_CONFIG_HOME:-$HOME/.config}"
ini="$config/ferrin.ini"
mkdir -p "$config"
if [ -f "$ini" ] && grep -qi '^\s*\[devices\]' "$ini"; then
    echo "$ini already has a [Devices] section; make COM1 and COM2 point at /tmp/ferrin/com1 and com2."
else
    printf '[Devices]\nCOM1=/tmp/ferrin/com1\nCOM2=/tmp/ferrin/com2\n' >> "$ini"
    echo "Mapped COM1 and COM2 in $ini"
fi
echo "Peers: /tmp/ferrin/peer1 (Port 1 on COM1), /tmp/ferrin/peer2 (Port 2 on COM2)"
