#!/bin/sh
# Runs a test program as the unprivileged user nobody when started as root, whose rights
# open any device, so that the cases of a device the program may not open run too.
# Started as another user, the ordinary run has them already.
[ "$(id -u)" = 0 ] || { echo "not root: the ordinary run covers these cases"; exit 0; }
cd "${TMPDIR:-/tmp}"
exec setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp "$@"
