#!/usr/bin/env python3
"""Writes a zlib-compressed trailer stream to standard output.

The records: colour 7 (red), a short closed polygon 100 with fill 7 and
line 9 (9 not yet defined), its points given out of order and one number
repeated, colour 9 (blue), colour 7 again (green), a long open line 200
with line 9 and fill 7, a short polygon 300 with no points, and a last long
record that claims 1000 points but carries two.
"""
import struct
import sys
import zlib


def color(cid, r, g, b, a):
    return struct.pack(">BBHffff", 1, 0, cid, r, g, b, a)


def short_points(shape, fill, line, code, points):
    out = struct.pack(">BBHHhI", 2, shape, fill, line, len(points), code)
    for lod_low, lod_high, number, x, y in points:
        out += struct.pack(">BBHff", lod_low, lod_high, number, x, y)
    return out


def long_points(shape, fill, line, code, points, claimed=None):
    count = len(points) if claimed is None else claimed
    out = struct.pack(">BBHHHII", 3, shape, fill, line, 0, count, code)
    for lod_low, lod_high, number, x, y in points:
        out += struct.pack(">BBHIff", lod_low, lod_high, 0, number, x, y)
    return out


stream = b"".join([
    color(7, 1.0, 0.0, 0.0, 1.0),
    short_points(1, 7, 9, 100, [
        (2, 5, 3, 30.0, 3.5),
        (1, 4, 1, 10.0, 1.5),
        (3, 3, 0x8000 | 2, 20.0, 2.5),   # number 2 with the flag
        (0, 9, 1, 11.0, 1.25),           # replaces number 1
    ]),
    color(9, 0.0, 0.0, 1.0, 0.5),
    color(7, 0.0, 1.0, 0.0, 0.25),
    long_points(2, 7, 9, 200, [
        (0, 1, 70000, -5.0, 6.0),
        (0, 1, 0x80000000 | 5, 7.0, -8.0),
        (0, 1, 12, 1.0e6, 2.0),
    ]),
    short_points(1, 0, 0, 300, []),
    long_points(2, 9, 9, 400, [(0, 0, 1, 0.0, 0.0), (0, 0, 2, 1.0, 1.0)], claimed=1000),
])
sys.stdout.buffer.write(zlib.compress(stream))
