#!/bin/sh
# Builds the Debian package, unpacks it into a temporary root and checks what a desktop
# and a user get from it: the program runs from there, the menu entry and the AppStream
# file are valid and point at what the package holds, every icon has its size. Lintian,
# pedantic checks included, finds nothing to say about the package.
# Usage: package.sh BUILD_DIR VERSION APP_ID
set -eu
build=$1 version=$2 id=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
fi
deb=$(ls "$work"/out/ferrin_*.deb)
echo "built $(basename "$deb")"

# The control fields, and dependencies that dpkg-shlibdeps read from the binary.
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6core6 libqt6gui6 libqt6widgets6; do
    case " $depends," in
    *" $lib "* | *" $lib,"*) ;;
    *) fail "Depends lacks $lib: $depends" ;;
    esac
done
# The fonts the window needs to show what a peer may send.
[ "$(dpkg-deb -f "$deb" Recommends)" = "fonts-liberation, fonts-noto-cjk" ] ||
    fail "Recommends is not the window's fonts: $(dpkg-deb -f "$deb" Recommends)"

# Debian's own checks: copyright, changelog, hardening, stripping and the rest.
if ! command -v lintian >/dev/null; then
    echo "FAIL: lintian is not installed (scripts/setup.sh lintian)"
    exit 1
fi
lintian --fail-on error,warning,info,pedantic -EvIL +pedantic "$deb" ||
    fail "lintian has something to say about the package"

root=$work/root
dpkg-deb -x "$deb" "$root"
usr=$root/usr
desktop=$usr/share/applications/$id.desktop
metainfo=$usr/share/metainfo/$id.metainfo.xml
doc=$usr/share/doc/ferrin
for f in "$usr/bin/ferrin" "$desktop" "$metainfo" "$usr/share/man/man1/ferrin.1.gz" \
    "$doc/copyright" "$doc/changelog.gz"; do
    [ -f "$f" ] || fail "missing ${f#"$root"}"
done
[ "$failed" -eq 0 ] || exit 1

if ldd "$usr/bin/ferrin" | grep -q "not found"; then
    ldd "$usr/bin/ferrin"
    fail "unresolved libraries"
fi

desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
# The tree check also finds the desktop entry that the AppStream file launches.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
# The changelog's newest entry is this version, by the package's maintainer.
zcat "$doc/changelog.gz" | head -n1 | grep -q "^ferrin ($version) " ||
    fail "changelog's newest entry is not $version"
zcat "$doc/changelog.gz" | grep -m1 '^ -- ' | grep -qF " -- $(dpkg-deb -f "$deb" Maintainer)  " ||
    fail "changelog's newest entry is not signed by the package's maintainer"
zcat "$usr/share/man/man1/ferrin.1.gz" | grep -q "^\.TH FERRIN 1 .*\"ferrin $version\"" ||
    fail "manual page is not for version $version"

# The icon the menu entry names, at each size, as PNG of that size (width and height are
# the big-endian words at bytes 16 and 20).
[ "$(sed -n 's/^Icon=//p' "$desktop")" = "$id" ] || fail "desktop entry's icon is not $id"
for size in 16 32 48 64 128 256; do
    png=$usr/share/icons/hicolor/${size}x${size}/apps/$id.png
    if [ ! -f "$png" ]; then
        fail "no ${size}x${size} icon"
        continue
    fi
    set -- $(od -An -tu1 -j12 -N12 "$png")
    [ "$1 $2 $3 $4" = "73 72 68 82" ] || fail "${size}x${size} icon is not a PNG"
    width=$(((${5} << 24) + (${6} << 16) + (${7} << 8) + ${8}))
    height=$(((${9} << 24) + (${10} << 16) + (${11} << 8) + ${12}))
    [ "$width x $height" = "$size x $size" ] || fail "${size}x${size} icon is $width x $height"
done

# The unpacked program runs: --version needs no display.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$usr/bin/ferrin" --version 2>&1) &&
    status=0 || status=$?
[ "$status" -eq 0 ] || fail "--version exit status $status: $out"
[ "$out" = "ferrin $version" ] || fail "--version prints '$out', not 'ferrin $version'"

# The menu entry's command, run as a desktop would (the package's bin first on PATH), in
# a fresh configuration directory, is still up after three seconds.
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
mkdir "$work/config"
status=0
PATH=$usr/bin:$PATH XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen \
    timeout 3 sh -c "exec $exec_line" || status=$?
[ "$status" -eq 124 ] || fail "menu entry's command '$exec_line' ended early with status $status"

[ "$failed" -eq 0 ] && echo "package checks passed"
exit "$failed"
