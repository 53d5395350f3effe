#!/usr/bin/env python3
"""The land polygons of a Natural Earth shapefile for the fill and hit tests.

  land_polygons.py stream FILE.shp
      zlib trailer stream on standard output: one closed polygon per
      country (object code = record number), holes included, its rings one
      after another with the ring-end bit on each ring's last point
  land_polygons.py hits FILE.shp COUNT SEED
      COUNT random points over the world, one line each: "x y code" with
      the code of the single-ring country that contains the point by
      shapely's `contains`, or -1 when none does
"""
import random
import struct
import sys
import zlib


def shapes(path):
    data = open(path, "rb").read()
    at = 100
    record = 0
    while at + 8 <= len(data):
        _, words = struct.unpack(">ii", data[at:at + 8])
        body = data[at + 8:at + 8 + 2 * words]
        at += 8 + 2 * words
        record += 1
        if struct.unpack("<i", body[:4])[0] not in (5, 15, 25):
            continue
        parts, points = struct.unpack("<ii", body[36:44])
        offsets = list(struct.unpack("<%di" % parts, body[44:44 + 4 * parts])) + [points]
        xy = 44 + 4 * parts
        rings = []
        for i in range(parts):
            rings.append([struct.unpack("<dd", body[xy + 16 * j:xy + 16 * j + 16])
                          for j in range(offsets[i], offsets[i + 1])])
        yield record, rings


def stream(path):
    out = [struct.pack(">BBHffff", 1, 0, 1, 0.0, 0.0, 1.0, 1.0)]
    for code, rings in shapes(path):
        points = []
        for ring in rings:
            for n, (x, y) in enumerate(ring):
                points.append((x, y, n + 1 == len(ring)))
        out.append(struct.pack(">BBHHHII", 3, 1, 1, 1, 0, len(points), code))
        for n, (x, y, end) in enumerate(points):
            out.append(struct.pack(">BBHIff", 0, 0, 0, n | (0x80000000 if end else 0), x, y))
    return zlib.compress(b"".join(out))


def hits(path, count, seed):
    from shapely.geometry import Point, Polygon
    from shapely.prepared import prep
    single = []
    for code, rings in shapes(path):
        if len(rings) == 1:
            polygon = Polygon(rings[0])
            single.append((code, polygon.bounds, prep(polygon)))
    rng = random.Random(seed)
    lines = []
    for _ in range(count):
        x = rng.uniform(-180.0, 180.0)
        y = rng.uniform(-90.0, 90.0)
        # The test reads the point back as float32: test that point.
        x, y = struct.unpack("<ff", struct.pack("<ff", x, y))
        point = Point(x, y)
        inside = [code for code, (x0, y0, x1, y1), poly in single
                  if x0 <= x <= x1 and y0 <= y <= y1 and poly.contains(point)]
        lines.append("%.9g %.9g %d" % (x, y, inside[0] if inside else -1))
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "stream":
        sys.stdout.buffer.write(stream(sys.argv[2]))
    elif len(sys.argv) == 5 and sys.argv[1] == "hits":
        sys.stdout.write(hits(sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
    else:
        sys.exit(__doc__)
