#!/usr/bin/env bash
# Writes docs/window.png: the window offscreen, with two ports open and a few messages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
QT_QPA_PLATFORM=offscreen build/docs/ferrin_screenshot docs/window.png
echo "wrote docs/window.png"
