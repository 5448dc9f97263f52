#!/usr/bin/env bash
# Builds in RelWithDebInfo and measures the link against a minimal C responder and a
# pyserial responder, what the --events stream, the control channel and a profile of 100
# rules cost the ACK path, the event window's cost per line, very long messages, network
# lines through ser2net, what the traffic window and the record cost the answers while
# 1 MB/s passes; then the run without a window (--no-window), locally and through ser2net.
# Prints Markdown tables for docs/performance.md; progress goes to stderr. Takes ten to
# fifteen minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
# The pyserial responder runs on Debian's python3-serial, under /usr/bin/python3; the
# network lines go through Debian's ser2net.
scripts/setup.sh python3-serial ser2net
scripts/build.sh >/dev/null

cpu=$(grep -m1 "model name" /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
echo "Measured on $(nproc) × ${cpu:-unknown CPU}, load average $(cut -d' ' -f1-3 /proc/loadavg) at start;"
echo "ferrin's window shown on QT_QPA_PLATFORM=offscreen, each responder on its own pseudo-terminal."
echo
build/bench/ferrin_linkbench build/ferrin build/bench/ferrin_responder bench/responder.py
echo
echo "Load average $(cut -d' ' -f1-3 /proc/loadavg) at the end of the link runs."
echo
build/bench/ferrin_eventsbench build/ferrin
echo
build/bench/ferrin_controlbench build/ferrin
echo
build/bench/ferrin_profilebench build/ferrin
echo
QT_QPA_PLATFORM=offscreen build/bench/ferrin_addlinebench
echo
build/bench/ferrin_longmessagebench build/ferrin
echo
build/bench/ferrin_longmessagebench --events build/ferrin 10
echo
bench/heldflood.py build/ferrin
echo
/usr/bin/python3 bench/logfilebench.py build/ferrin
echo
/usr/bin/python3 bench/stoppedreader.py build/ferrin
echo
echo "Port 1's output held by the peer's XOFF while Port 2 is probed every 50 ms:"
echo
echo "| held | Port 2 answered | Port 2's longest wait | Port 1's ACK | log while held | acknowledged at the end |"
echo "|---|---|---|---|---|---|"
for hold in 1.2 3; do
    /usr/bin/python3 bench/heldack.py build/ferrin "$hold"
done
echo
echo "Load average $(cut -d' ' -f1-3 /proc/loadavg) before the network lines."
echo
build/bench/ferrin_networkbench build/ferrin build/bench/ferrin_netresponder
echo
echo "Load average $(cut -d' ' -f1-3 /proc/loadavg) before the traffic window."
echo
build/bench/ferrin_trafficbench build/ferrin
echo
build/bench/ferrin_trafficbench build/ferrin 7 2000 100
echo
QT_QPA_PLATFORM=offscreen build/bench/ferrin_trafficstorebench 16
echo
echo "Load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
echo
echo "Without the window: ferrin --no-window, its event log's lines on /dev/null."
echo
build/bench/ferrin_linkbench --no-window build/ferrin build/bench/ferrin_responder bench/responder.py
echo
build/bench/ferrin_networkbench --no-window build/ferrin build/bench/ferrin_netresponder
echo
echo "Load average $(cut -d' ' -f1-3 /proc/loadavg) at the end of the runs without the window."
