#!/usr/bin/env python3
"""Draws the indicator lamp pictures and the window icon as 16-colour BMP files, and the
icon at the icon theme's sizes as PNG files.

Run from anywhere: python3 resources/make_pictures.py [DIR]
It rewrites resources/leds/*.bmp, resources/icon.bmp and resources/icons/ferrin-N.png, or
writes the same tree under DIR; only the standard library is used.

The lamp control recolours its pictures by flood fill, so every lamp keeps to these rules:
the lens is pure lime, one 4-connected area around the centre pixel (w div 2, h div 2),
with white highlights well inside it; a dark rim touches the lens on every side, so neither
lens fill can run into the surround; in the unbordered pictures the surround is silver, one
4-connected area from the top-left pixel.
"""

import math
import os
import struct
import sys
import zlib

# The standard 16-colour palette, in the usual order of the Windows system palette.
PALETTE = [
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
    0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, GREY = range(8)
SILVER, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)

HERE = os.path.dirname(os.path.abspath(__file__))


def write_bmp(path, pixels):
    """Writes rows of palette indices as an uncompressed 4-bit, bottom-up BMP."""
    height = len(pixels)
    width = len(pixels[0])
    stride = ((width * 4 + 31) // 32) * 4
    data = bytearray()
    for row in reversed(pixels):
        packed = bytearray()
        for x in range(0, width, 2):
            high = row[x]
            low = row[x + 1] if x + 1 < width else 0
            packed.append((high << 4) | low)
        packed.extend(b"\0" * (stride - len(packed)))
        data.extend(packed)
    palette = b"".join(struct.pack("<BBBB", c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0)
                       for c in PALETTE)
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(data),
                       3780, 3780, 16, 0)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(header + info + palette + bytes(data))


def write_png(path, pixels):
    """Writes rows of palette indices as an 8-bit indexed PNG with the same palette."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    height = len(pixels)
    width = len(pixels[0])
    header = struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)
    palette = b"".join(struct.pack(">BBB", c >> 16, (c >> 8) & 0xFF, c & 0xFF) for c in PALETTE)
    rows = b"".join(b"\0" + bytes(row) for row in pixels)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", palette)
                + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def canvas(w, h, colour):
    return [[colour] * w for _ in range(h)]


def draw_frame(pic):
    """A raised bevel two pixels deep: light top and left, dark bottom and right."""
    h, w = len(pic), len(pic[0])
    for x in range(w):
        pic[0][x] = WHITE
        pic[h - 1][x] = BLACK
        if 0 < x < w - 1:
            pic[h - 2][x] = GREY
    for y in range(h):
        pic[y][0] = WHITE if y < h - 1 else BLACK
        pic[y][w - 1] = BLACK
        if 0 < y < h - 1:
            pic[y][w - 2] = GREY
    pic[0][w - 1] = BLACK


def round_lens(w, h, rx, ry, centre=None):
    """The pixels whose centres lie inside an ellipse, by default centred on the picture."""
    cx, cy = centre if centre else (w / 2, h / 2)
    return {(x, y) for y in range(h) for x in range(w)
            if ((x + 0.5 - cx) / rx) ** 2 + ((y + 0.5 - cy) / ry) ** 2 <= 1.0}


def square_lens(w, h, half):
    cx, cy = w // 2, h // 2
    return {(x, y) for y in range(h) for x in range(w)
            if cx - half <= x < cx + half and cy - half <= y < cy + half}


def draw_lamp(pic, lens, highlights, rim=1):
    """Lens in lime inside a rim, dark grey above left and black below right.

    The rim takes every pixel beside the lens, so no lens pixel has a surround pixel as a
    4-neighbour; a thicker rim repeats that step outwards."""
    xs = [x for x, _ in lens]
    ys = [y for _, y in lens]
    cx = (min(xs) + max(xs) + 1) / 2
    cy = (min(ys) + max(ys) + 1) / 2
    inside = set(lens)
    for _ in range(rim):
        ring = set()
        for (x, y) in inside:
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                px, py = x + dx, y + dy
                if (px, py) not in inside:
                    ring.add((px, py))
        for (px, py) in ring:
            upper_left = (px + 0.5 - cx) + (py + 0.5 - cy) < 0
            pic[py][px] = GREY if upper_left else BLACK
        inside |= ring
    for (x, y) in lens:
        pic[y][x] = LIME
    for (x, y) in highlights:
        assert all((x + dx, y + dy) in lens for dx in (-1, 0, 1) for dy in (-1, 0, 1)), \
            "a highlight must sit inside the lens"
        pic[y][x] = WHITE


# name suffix: (width, height, lens, highlight pixels)
LAMPS = {
    "SM": (16, 16, round_lens(16, 16, 4.3, 4.3), [(6, 6), (6, 7), (7, 6)]),
    "LG": (22, 22, round_lens(22, 22, 6.3, 6.3), [(8, 7), (7, 8), (8, 8), (9, 7), (7, 9)]),
    "SQSM": (16, 16, square_lens(16, 16, 4), [(5, 5), (6, 5), (5, 6)]),
    "SQLG": (22, 22, square_lens(22, 22, 6), [(7, 7), (8, 7), (9, 7), (7, 8), (7, 9)]),
    "VT": (16, 22, round_lens(16, 22, 4.3, 7.3), [(6, 7), (6, 8), (6, 9), (7, 6)]),
    "HZ": (22, 16, round_lens(22, 16, 7.3, 4.3), [(7, 6), (8, 6), (9, 6), (6, 7)]),
}


def lamp_picture(suffix, bordered):
    w, h, lens, highlights = LAMPS[suffix]
    pic = canvas(w, h, SILVER)
    if bordered:
        draw_frame(pic)
    draw_lamp(pic, lens, highlights)
    return pic


def icon(size=32):
    """Two plugs joined by a cable, under a lit lamp, drawn for a square of any size.

    The shapes are laid out on a 32-unit grid and each size places their edges on its own
    pixels, with lines as thick as one grid unit rounds to, so every size is drawn sharp
    rather than scaled from another."""
    scale = size / 32
    line = max(1, int(scale))

    # Edges round half down, so at the half-pixel scales the left and right halves stay
    # mirror images of each other.
    def edge(v):
        return math.ceil(v * scale - 0.5)

    def across(v):
        centre = size // 2
        offset = math.ceil(abs(v - 16) * scale - 0.5)
        return centre + offset if v >= 16 else centre - offset

    def fill(x0, x1, y0, y1, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                pic[y][x] = colour

    pic = canvas(size, size, TEAL)
    cable = edge(22)
    fill(across(4), across(28), cable, cable + line, BLACK)
    fill(across(4), across(28), cable + line, cable + 2 * line, GREY)
    for left in (1, 23):
        x0, x1 = across(left), across(left + 8)
        y0, y1 = edge(17), edge(29)
        fill(x0, x1, y0, y1, SILVER)
        fill(x0, x0 + line, y0, y1, WHITE)
        fill(x1 - line, x1, y0, y1, BLACK)
        fill(x0, x1, y0, y0 + line, WHITE)
        fill(x0, x1, y1 - line, y1, BLACK)
        # Where the plug is too short for a gap between two pins, the lower one is left
        # out: pins run together read as a bar.
        below_last = None
        for y in (19, 22, 25):
            if below_last is not None and edge(y) <= below_last:
                continue
            fill(across(left + 3), across(left + 5), edge(y), edge(y) + line, BLACK)
            below_last = edge(y) + line
    centre = (size / 2, 11 * scale)
    draw_lamp(pic, round_lens(size, size, 6.3 * scale, 6.3 * scale, centre=centre),
              glint(size, scale), rim=line)
    return pic


def glint(size, scale):
    """The lamp's highlight: a small ellipse up and left of the lens centre, tilted along
    the diagonal (on the 32-unit grid: centre 14, 8.5; half axes 1.5 along (1, -2) and
    0.7 across). Where it covers no pixel's centre, it is the pixel under its own centre."""
    cx, cy = 14 * scale, 8.5 * scale
    ux, uy = 1 / math.sqrt(5), -2 / math.sqrt(5)
    pixels = []
    for y in range(size):
        for x in range(size):
            dx, dy = (x + 0.5 - cx) / scale, (y + 0.5 - cy) / scale
            along, aside = dx * ux + dy * uy, dx * -uy + dy * ux
            if (along / 1.5) ** 2 + (aside / 0.7) ** 2 <= 1.0:
                pixels.append((x, y))
    return pixels or [(int(cx), int(cy))]


# The sizes of the icon theme's application icons that the program installs.
ICON_SIZES = (16, 32, 48, 64, 128, 256)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else HERE
    leds = os.path.join(out, "leds")
    icons = os.path.join(out, "icons")
    os.makedirs(leds, exist_ok=True)
    os.makedirs(icons, exist_ok=True)
    for suffix in LAMPS:
        for bordered in (True, False):
            name = ("B" if bordered else "N") + suffix
            write_bmp(os.path.join(leds, name + ".bmp"), lamp_picture(suffix, bordered))
    write_bmp(os.path.join(out, "icon.bmp"), icon())
    for size in ICON_SIZES:
        write_png(os.path.join(icons, "ferrin-%d.png" % size), icon(size))


if __name__ == "__main__":
    main()
