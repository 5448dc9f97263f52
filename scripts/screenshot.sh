#!/usr/bin/env bash
# Writes docs/window.png: the window offscreen, with two ports open and a few messages; and
# docs/traffic.png, the traffic window of the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
QT_QPA_PLATFORM=offscreen build/docs/ferrin_screenshot docs/window.png docs/traffic.png
echo "wrote docs/window.png and docs/traffic.png"
