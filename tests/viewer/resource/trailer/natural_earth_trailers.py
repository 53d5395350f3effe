#!/usr/bin/env python3
"""Country outlines of a Natural Earth polygon shapefile as trailer records.

  natural_earth_trailers.py stream FILE.shp   zlib stream on standard output
  natural_earth_trailers.py counts FILE.shp   "CODE COUNT" per outline ring

Each ring of each country becomes a long point list (closed polygon) whose
object code is record number << 8 | ring index, its points numbered from 0;
one colour record comes first. The counts are read from the same file by
the ring offsets alone, independently of the packing.
"""
import struct
import sys
import zlib


def polygons(path):
    data = open(path, "rb").read()
    at = 100
    while at + 8 <= len(data):
        number, words = struct.unpack(">ii", data[at:at + 8])
        body = data[at + 8:at + 8 + 2 * words]
        at += 8 + 2 * words
        shape_type = struct.unpack("<i", body[:4])[0]
        if shape_type not in (5, 15, 25):
            continue
        parts, points = struct.unpack("<ii", body[36:44])
        offsets = list(struct.unpack("<%di" % parts, body[44:44 + 4 * parts])) + [points]
        xy_at = 44 + 4 * parts
        rings = []
        for i in range(parts):
            ring = []
            for j in range(offsets[i], offsets[i + 1]):
                ring.append(struct.unpack("<dd", body[xy_at + 16 * j:xy_at + 16 * j + 16]))
            rings.append(ring)
        yield number, rings, offsets


def stream(path):
    out = [struct.pack(">BBHffff", 1, 0, 1, 0.5, 0.5, 0.25, 1.0)]
    for number, rings, _ in polygons(path):
        for index, ring in enumerate(rings):
            out.append(struct.pack(">BBHHHII", 3, 1, 1, 1, 0, len(ring), number << 8 | index))
            for n, (x, y) in enumerate(ring):
                out.append(struct.pack(">BBHIff", 0, 0, 0, n, x, y))
    sys.stdout.buffer.write(zlib.compress(b"".join(out)))


def counts(path):
    for number, _, offsets in polygons(path):
        for index in range(len(offsets) - 1):
            print(number << 8 | index, offsets[index + 1] - offsets[index])


{"stream": stream, "counts": counts}[sys.argv[1]](sys.argv[2])
