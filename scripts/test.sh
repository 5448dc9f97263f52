#!/usr/bin/env bash
# Builds everything and runs every test, then fuzzes the parsers for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
# socat and pyserial drive the real program in the tests, ser2net and pyserial's RFC 2217
# server serve its network ports; the package test needs dpkg-shlibdeps, file (cpack's DEB
# generator calls it), lintian and the desktop and AppStream validators; the picture test
# runs the Python generator.
scripts/setup.sh socat python3-serial ser2net dpkg-dev file lintian desktop-file-utils appstream python3
scripts/build.sh
(cd build && ctest --output-on-failure --timeout 300)
# The settings file's format, the event stream's encoding and the Telnet codec, 30 s each
# (clang's libFuzzer).
scripts/fuzz.sh 30
