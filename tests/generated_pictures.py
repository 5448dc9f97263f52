#!/usr/bin/env python3
"""Checks that resources/make_pictures.py still draws every committed picture as it is.

The generator runs into a temporary directory; each BMP must come out byte for byte,
each PNG with the same header, palette and pixels (zlib may pack them differently from
one version to the next). Usage: generated_pictures.py RESOURCES_DIR
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib


def png_content(path):
    """The PNG's chunks, with the image data unpacked."""
    with open(path, "rb") as f:
        data = f.read()
    chunks, idat, pos = [], b"", 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IDAT":
            idat += body
        else:
            chunks.append((kind, body))
        pos += 12 + length
    return data[:8], chunks, zlib.decompress(idat)


def pictures(top):
    found = set()
    for sub in ("", "leds", "icons"):
        folder = os.path.join(top, sub)
        for name in os.listdir(folder):
            if name.endswith((".bmp", ".png")):
                found.add(os.path.join(sub, name))
    return found


def main():
    resources = sys.argv[1]
    failed = False
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, os.path.join(resources, "make_pictures.py"), out],
                       check=True)
        committed, drawn = pictures(resources), pictures(out)
        for name in sorted(committed ^ drawn):
            where = "only committed" if name in committed else "only drawn"
            print("FAIL: %s: %s" % (name, where))
            failed = True
        for name in sorted(committed & drawn):
            mine, theirs = os.path.join(resources, name), os.path.join(out, name)
            if name.endswith(".png"):
                same = png_content(mine) == png_content(theirs)
            else:
                with open(mine, "rb") as a, open(theirs, "rb") as b:
                    same = a.read() == b.read()
            if not same:
                print("FAIL: %s differs from what make_pictures.py draws" % name)
                failed = True
        print("%d pictures checked" % len(committed & drawn))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
