#!/usr/bin/env python3
"""Draws the viewer's image strips into the folder given: each a row of
16 x 16 cells, one cell per state of the element it shows.

  eye     shown / hidden (an open and a closed eye)
  info    information on / off (an "i" in a ring)
  base    the four states of a layer's base button
  arcs    the quarter arcs of the rotate mode
  gauges  the six fill levels of the level gauge

Each strip is written as NAME.png and NAME.gif.
"""
import math
import os
import struct
import sys
import zlib

CELL = 16


def png(path, width, height, pixels):
    rows = b"".join(b"\0" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
                chunk(b"IEND", b""))


def gif(path, width, height, pixels):
    """The same picture as a GIF (the format the viewer's image attributes
    read besides JPEG): a palette of its colours, index 0 transparent for
    the cells left empty, codes kept at 9 bits by a clear code every 254."""
    colours = [None]
    index = []
    for i in range(0, len(pixels), 4):
        rgba = tuple(pixels[i:i + 4])
        key = None if rgba[3] == 0 else rgba[:3]
        if key not in colours:
            colours.append(key)
        index.append(colours.index(key))
    assert len(colours) <= 256
    table = b"".join(bytes(c) if c else b"\0\0\0" for c in colours) + b"\0\0\0" * (256 - len(colours))
    codes = []
    for n, i in enumerate(index):
        if n % 254 == 0:
            codes.append(256)
        codes.append(i)
    codes.append(257)
    bits, count, data = 0, 0, bytearray()
    for code in codes:
        bits |= code << count
        count += 9
        while count >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        data.append(bits & 0xFF)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + bytes(data[i:i + 255]) for i in range(0, len(data), 255))
    with open(path, "wb") as f:
        f.write(b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + table +
                b"\x21\xF9\x04\x01\0\0\0\0" + b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0) +
                b"\x08" + blocks + b"\0\x3B")


def strip(cells, paint):
    width = CELL * cells
    pixels = bytearray(width * CELL * 4)
    for c in range(cells):
        for y in range(CELL):
            for x in range(CELL):
                rgba = paint(c, x - 7.5, y - 7.5)
                if rgba:
                    i = (y * width + c * CELL + x) * 4
                    pixels[i:i + 4] = bytes(rgba)
    return width, pixels


DARK = (40, 40, 48, 255)
BLUE = (40, 90, 200, 255)
GREY = (150, 150, 150, 255)


def eye(c, x, y):
    inside = (x / 7.0) ** 2 + (y / 4.0) ** 2 <= 1.0
    edge = inside and (x / 5.8) ** 2 + (y / 2.8) ** 2 > 1.0
    if c == 0:
        if x * x + y * y <= 4.5:
            return DARK
        return DARK if edge else None
    return DARK if abs(y) < 0.8 and abs(x) < 7 else None


def info(c, x, y):
    r = math.hypot(x, y)
    colour = BLUE if c == 0 else GREY
    if 6.0 <= r <= 7.3:
        return colour
    if abs(x) < 1.1 and (-1.5 < y < 4.5 or -4.8 < y < -3.0):
        return colour
    return None


def base(c, x, y):
    colours = [(60, 160, 60, 255), (200, 160, 40, 255), (190, 60, 60, 255), GREY]
    if abs(x) <= 6 and abs(y) <= 6:
        return colours[c] if abs(x) <= 5 and abs(y) <= 5 else DARK
    return None


def arcs(c, x, y):
    r = math.hypot(x, y)
    if not 5.0 <= r <= 7.0:
        return None
    angle = (math.degrees(math.atan2(-y, x)) + 360) % 360
    return BLUE if c * 90 <= angle < (c + 1) * 90 else None


def gauges(c, x, y):
    if abs(x) > 3.5 or abs(y) > 7:
        return None
    if abs(x) > 2.5 or abs(y) > 6:
        return DARK
    level = 7.0 - (y + 7.0)
    return BLUE if level < c * 14.0 / 5 - 0.5 else (235, 235, 235, 255)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, cells, paint in (("eye", 2, eye), ("info", 2, info), ("base", 4, base), ("arcs", 4, arcs),
                               ("gauges", 6, gauges)):
        width, pixels = strip(cells, paint)
        png(os.path.join(out, name + ".png"), width, CELL, pixels)
        gif(os.path.join(out, name + ".gif"), width, CELL, pixels)


main()
