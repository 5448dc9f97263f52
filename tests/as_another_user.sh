#!/bin/sh
# Runs a test program as the unprivileged user nobody when started as root, whose rights
# open any device, so that the cases of a device the program may not open run too.
# Started as another user, the ordinary run has them already.
[ "$(id -u)" = 0 ] || { echo "not root: the ordinary run covers these cases"; exit 0; }
# The build may lie where nobody cannot enter (a home folder of mode 0700, a mktemp -d
# folder): nobody runs a copy from a folder of its own.
program=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/ferrin-nobody.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/" || exit 1
chmod 0755 "$dir" "$dir/$(basename "$program")"
cd "$dir" || exit 1
setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$dir" "$dir/$(basename "$program")" "$@"
