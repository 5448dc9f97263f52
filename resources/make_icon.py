#!/usr/bin/env python3
"""Writes ferrin.ico, the Windows program's icon, from icon.bmp (32 x 32, 16 colours)."""
import pathlib
import struct

here = pathlib.Path(__file__).parent
bmp = (here / "icon.bmp").read_bytes()
dib = bytearray(bmp[14:])  # an icon holds the bitmap without its file header
width, height = struct.unpack_from("<ii", dib, 4)
bits = struct.unpack_from("<H", dib, 14)[0]
colours = 1 << bits if bits <= 8 else 0
# An icon's height counts the picture and its transparency mask; an empty mask is opaque.
struct.pack_into("<i", dib, 8, 2 * height)
dib += bytes(((width + 31) // 32) * 4 * height)
header = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", width % 256, height % 256, colours % 256, 0, 1, bits,
                    len(dib), 6 + 16)
(here / "ferrin.ico").write_bytes(header + entry + dib)
