#!/usr/bin/env python3
"""Draws the program's icon: a green lamp over a grey chip with silver pins.

Writes res/quorlin.ico (icon group of 16x16, 32x32 and 48x48 images, 16
colours each, with a transparency mask) and the same pictures as PNGs, also
at 64, 128 and 256 pixels (res/icon16.png ... res/icon256.png), for the Linux
window icon and the desktop's hicolor theme. Standard library only; run it
from anywhere:

    python3 res/make_icon.py
"""
import os
import struct
import zlib

# The 16-colour palette every 4-bit icon is drawn in (R, G, B).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, DARK_GREEN, GREY, SILVER, LIME, WHITE = 0, 2, 8, 7, 10, 15
TRANSPARENT = None

SIZES = (16, 32, 48)  # the Windows icon group
PNG_SIZES = (16, 32, 48, 64, 128, 256)  # the hicolor theme's sizes


def draw(size):
    """Rows top to bottom of palette indexes, None where transparent."""
    s = size
    img = [[TRANSPARENT] * s for _ in range(s)]

    def put(x, y, c):
        if 0 <= x < s and 0 <= y < s:
            img[y][x] = c

    # Chip body with a black outline, in the lower left.
    left, top = round(s * 0.22), round(s * 0.34)
    right, bottom = round(s * 0.78) - 1, round(s * 0.94) - 1
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            edge = x in (left, right) or y in (top, bottom)
            put(x, y, BLACK if edge else GREY)
    # Pin-1 mark.
    m = max(1, s // 16)
    for y in range(bottom - 1 - 2 * m, bottom - 1 - m):
        for x in range(left + 1 + m, left + 1 + 2 * m):
            put(x, y, SILVER)
    # Pins on both sides.
    pins = 3 if s <= 16 else 4
    pin_len = max(2, round(s * 0.14))
    pin_w = max(1, s // 16)
    span = bottom - top - 1
    for i in range(pins):
        cy = top + 1 + (span * (2 * i + 1)) // (2 * pins)
        for y in range(cy - pin_w // 2, cy - pin_w // 2 + pin_w):
            for k in range(1, pin_len + 1):
                put(left - k, y, SILVER)
                put(right + k, y, SILVER)

    # The lamp: a lit disc with an outline and a highlight, upper right.
    cx, cy, r = s * 0.66, s * 0.32, s * 0.28
    for y in range(s):
        for x in range(s):
            d2 = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
            if d2 <= r * r:
                inner = r - max(1.0, s / 24)
                put(x, y, LIME if d2 <= inner * inner else DARK_GREEN if s >= 32 else BLACK)
    hx, hy, hr = cx - r * 0.35, cy - r * 0.35, max(0.8, r * 0.22)
    for y in range(s):
        for x in range(s):
            if (x + 0.5 - hx) ** 2 + (y + 0.5 - hy) ** 2 <= hr * hr:
                put(x, y, WHITE)
    return img


def ico_image(img):
    """One icon image: BITMAPINFOHEADER, palette, 4-bit colours, 1-bit mask."""
    s = len(img)
    xor_row = ((s * 4 + 31) // 32) * 4
    and_row = ((s + 31) // 32) * 4
    header = struct.pack('<IiiHHIIiiII', 40, s, 2 * s, 1, 4, 0, (xor_row + and_row) * s, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(img):  # bottom-up
        line = bytearray(xor_row)
        bits = bytearray(and_row)
        for x, c in enumerate(row):
            idx = 0 if c is None else c
            line[x // 2] |= idx << (4 if x % 2 == 0 else 0)
            if c is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    return header + palette + bytes(xor) + bytes(mask)


def write_ico(path, images):
    blobs = [ico_image(img) for img in images]
    out = bytearray(struct.pack('<HHH', 0, 1, len(blobs)))
    offset = 6 + 16 * len(blobs)
    for img, blob in zip(images, blobs):
        s = len(img)
        out += struct.pack('<BBBBHHII', s % 256, s % 256, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
    for blob in blobs:
        out += blob
    with open(path, 'wb') as f:
        f.write(out)


def write_png(path, img):
    s = len(img)
    raw = bytearray()
    for row in img:
        raw.append(0)  # filter: none
        for c in row:
            raw += bytes((0, 0, 0, 0)) if c is None else bytes(PALETTE[c] + (255,))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b'\x89PNG\r\n\x1a\n'
    png += chunk(b'IHDR', struct.pack('>IIBBBBB', s, s, 8, 6, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(bytes(raw), 9))
    png += chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(png)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    write_ico(os.path.join(here, 'quorlin.ico'), [draw(s) for s in SIZES])
    for s in PNG_SIZES:
        write_png(os.path.join(here, 'icon%d.png' % s), draw(s))


if __name__ == '__main__':
    main()
