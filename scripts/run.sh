#!/usr/bin/env bash
# Builds the simulator if needed and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec build/ferrin "$@"
