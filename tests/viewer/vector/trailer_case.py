#!/usr/bin/env python3
"""A trailer stream for the polygon parser, and what parsing it must give.

  trailer_case.py stream    the zlib stream on standard output
  trailer_case.py expect    the objects, points, dirty rectangle and the
                            record count, one line each

The stream has colour records before and after point lists (a later
colour of the same id hides the earlier one, and colours only reach the
lists after them), short ids with bit 15, points outside the minimum
rectangle 0, 0 .. 20, 20, an object repeated with a moved point, a list
without points, an open line of long ids with bit 31, and a last record
that claims 1000 points and carries two.

The expectation is worked out here from the records themselves, by a
model of the parse written for this test alone.
"""
import struct
import sys
import zlib

MINRECT = (0.0, 0.0, 20.0, 20.0)


def color(cid, r, g, b, w):
    return ("color", cid, (r, g, b, w)), struct.pack(">BBHffff", 1, 0, cid, r, g, b, w)


def short_list(kind, fill, line, code, points):
    out = struct.pack(">BBHHHI", 2, kind, fill, line, len(points), code)
    for lo, hi, pid, x, y in points:
        out += struct.pack(">bbHff", lo, hi, pid, x, y)
    ids = [(p[2] & 0x7fff) | (0x80000000 if p[2] & 0x8000 else 0) for p in points]
    return ("list", kind, fill, line, code, [(lo, hi, i, x, y) for (lo, hi, _, x, y), i in zip(points, ids)]), out


def long_list(kind, fill, line, code, points, claimed=None):
    n = len(points) if claimed is None else claimed
    out = struct.pack(">BBHHHII", 3, kind, fill, line, 0, n, code)
    for lo, hi, pid, x, y in points:
        out += struct.pack(">bbHIff", lo, hi, 0, pid, x, y)
    return ("list", kind, fill, line, code, points), out


RECORDS = [
    color(7, 1.0, 0.0, 0.0, 1.0),
    short_list(1, 7, 9, 100, [(0, 3, 0, 1.0, 1.0), (1, 2, 1, 5.0, 1.0), (0, 0, 0x8000 | 2, 5.0, 5.0),
                              (2, 4, 3, 50.0, 50.0)]),
    color(9, 0.0, 0.0, 1.0, 0.5),
    color(7, 0.0, 1.0, 0.0, 1.0),
    short_list(1, 7, 9, 100, [(0, 6, 4, 7.0, 7.5), (1, 2, 1, 6.0, 1.0)]),
    long_list(2, 9, 3, 0x80000001, [(0, 1, 0x80000000 | 10, 2.5, 3.0), (0, 1, 11, 12.0, 19.75),
                                    (-1, 0, 5, -3.0, 4.0)]),
    short_list(1, 9, 9, 300, []),
    color(3, 0.25, 0.5, 0.75, 0.25),
]
CUT = long_list(1, 3, 3, 400, [(0, 0, 0, 1.0, 1.0), (0, 0, 1, 2.0, 2.0)], claimed=1000)


def stream():
    return zlib.compress(b"".join(r[1] for r in RECORDS) + CUT[1])


def f32(v):
    return struct.unpack(">f", struct.pack(">f", v))[0]


def cell(c):
    def ch(v):
        if not v > 0:
            return 0
        return min(int(1024 * f32(v)), 1023)
    return ch(c[0]) | ch(c[1]) << 10 | ch(c[2]) << 20


def grow(box, x, y):
    if box is None:
        return [x, y, x, y]
    return [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]


def expect():
    colors = []
    objects = {}
    dirty = None
    for record, _ in RECORDS:
        if record[0] == "color":
            colors.insert(0, record)
            continue
        _, kind, fill, line, code, points = record
        obj = objects.setdefault(code, {"fill": (1023, 1.0), "line": (1023, 1.0), "points": {},
                                        "levels": None, "box": None})
        obj["kind"] = kind
        for field, cid in (("fill", fill), ("line", line)):
            for c in colors:
                if c[1] == cid:
                    obj[field] = (cell(c[2]), f32(c[2][3]))
                    break
        for lo, hi, pid, x, y in points:
            if x < MINRECT[0] or y < MINRECT[1] or x > MINRECT[2] or y > MINRECT[3]:
                continue
            ordinal = pid & 0x7fffffff
            ring = obj["points"]
            old = ring.get(ordinal)
            flag = old[0] if old else pid & 0x80000000
            ring[ordinal] = (flag | ordinal, x, y, lo, hi)
            order = sorted(ring)
            at = order.index(ordinal)
            obj["box"] = grow(obj["box"], x, y)
            dirty = grow(dirty, x, y)
            for near in (at - 1, at + 1):
                if 0 <= near < len(order):
                    n = ring[order[near]]
                    dirty = grow(dirty, n[1], n[2])
            lv = obj["levels"]
            obj["levels"] = (lo, hi) if lv is None else (min(lv[0], lo), max(lv[1], hi))
    lines = []
    for code in sorted(objects):
        o = objects[code]
        box = o["box"] or [0.0, 0.0, -1.0, -1.0]
        lv = o["levels"] or (-1, -1)
        lines.append("object %u kind %d fill %u %g line %u %g levels %d %d box %g %g %g %g"
                     % (code, o["kind"], o["fill"][0], o["fill"][1], o["line"][0], o["line"][1],
                        lv[0], lv[1], *box))
        for ordinal in sorted(o["points"]):
            pid, x, y, lo, hi = o["points"][ordinal]
            lines.append("point %u %u %g %g %d %d" % (code, pid, x, y, lo, hi))
    lines.append("dirty %g %g %g %g" % tuple(dirty))
    lines.append("records %d complete 0" % len(RECORDS))
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    if sys.argv[1:] == ["stream"]:
        sys.stdout.buffer.write(stream())
    elif sys.argv[1:] == ["expect"]:
        sys.stdout.write(expect())
    else:
        sys.exit(__doc__)
