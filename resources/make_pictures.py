#!/usr/bin/env python3
"""Draws the indicator lamp pictures and the window icon as 16-colour BMP files.

Run from anywhere: python3 resources/make_pictures.py
It rewrites resources/leds/*.bmp and resources/icon.bmp; only the standard library is used.

The lamp control recolours its pictures by flood fill, so every lamp keeps to these rules:
the lens is pure lime, one 4-connected area around the centre pixel (w div 2, h div 2),
with white highlights well inside it; a dark rim touches the lens on every side, so neither
lens fill can run into the surround; in the unbordered pictures the surround is silver, one
4-connected area from the top-left pixel.
"""

import os
import struct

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


def draw_lamp(pic, lens, highlights):
    """Lens in lime inside a one-pixel rim, dark grey above left and black below right.

    The rim takes every pixel beside the lens, so no lens pixel has a surround pixel as a
    4-neighbour."""
    xs = [x for x, _ in lens]
    ys = [y for _, y in lens]
    cx = (min(xs) + max(xs) + 1) / 2
    cy = (min(ys) + max(ys) + 1) / 2
    for (x, y) in lens:
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            px, py = x + dx, y + dy
            if (px, py) not in lens:
                upper_left = (px + 0.5 - cx) + (py + 0.5 - cy) < 0
                pic[py][px] = GREY if upper_left else BLACK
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


def icon():
    """Two plugs joined by a cable, under a lit lamp."""
    pic = canvas(32, 32, TEAL)
    for x in range(4, 28):
        pic[22][x] = BLACK
        pic[23][x] = GREY
    for left in (1, 23):
        for y in range(17, 29):
            for x in range(left, left + 8):
                pic[y][x] = SILVER
            pic[y][left] = WHITE
            pic[y][left + 7] = BLACK
        for x in range(left, left + 8):
            pic[17][x] = WHITE
            pic[28][x] = BLACK
        for y in (19, 22, 25):
            pic[y][left + 3] = BLACK
            pic[y][left + 4] = BLACK
    draw_lamp(pic, round_lens(32, 32, 6.3, 6.3, centre=(16, 11)),
              [(13, 8), (14, 8), (13, 9), (14, 7)])
    return pic


def main():
    leds = os.path.join(HERE, "leds")
    os.makedirs(leds, exist_ok=True)
    for suffix in LAMPS:
        for bordered in (True, False):
            name = ("B" if bordered else "N") + suffix
            write_bmp(os.path.join(leds, name + ".bmp"), lamp_picture(suffix, bordered))
    write_bmp(os.path.join(HERE, "icon.bmp"), icon())


if __name__ == "__main__":
    main()
