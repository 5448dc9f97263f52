#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# socat and pyserial drive the real program in the tests.
scripts/setup.sh socat python3-serial
scripts/build.sh
cd build
ctest --output-on-failure --timeout 300
