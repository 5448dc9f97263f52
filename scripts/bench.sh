#!/usr/bin/env bash
# Builds in RelWithDebInfo and measures the link against a minimal C responder, and the
# event window's cost per line and very long messages. Prints Markdown tables for the
# README; progress goes to stderr. Takes about two minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh >/dev/null

cpu=$(grep -m1 "model name" /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
echo "Measured on $(nproc) × ${cpu:-unknown CPU}, load average $(cut -d' ' -f1-3 /proc/loadavg) at start;"
echo "ferrin's window shown on QT_QPA_PLATFORM=offscreen, each responder on its own pseudo-terminal."
echo
build/bench/ferrin_linkbench build/ferrin build/bench/ferrin_responder
echo
QT_QPA_PLATFORM=offscreen build/bench/ferrin_addlinebench
echo
build/bench/ferrin_longmessagebench build/ferrin
