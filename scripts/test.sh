#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# socat and pyserial drive the real program in the tests; the package test needs
# dpkg-shlibdeps, file (cpack's DEB generator calls it), lintian and the desktop and
# AppStream validators; the picture test runs the Python generator.
scripts/setup.sh socat python3-serial dpkg-dev file lintian desktop-file-utils appstream python3
scripts/build.sh
cd build
ctest --output-on-failure --timeout 300
