#!/usr/bin/env python3
"""framedemo --vectors --plate against the stand-in data server: the frame
draws the world's children through the coordinate row in plate carree,
countries filled, shorelines and the cities' picture marks, and the
server's request log holds one Get of the cities' picture.

  framedemo_vectors_test.py FRAMEDEMO SERVER CATALOGUE
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from dataserver import start_dataserver, stop_dataserver  # noqa: E402


def read_png(path):
    """Width, height and RGB rows of an 8-bit RGB PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 2, (depth, colour)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = w * 3
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, rows


def pixel(rows, x, y):
    return tuple(rows[y][3 * x:3 * x + 3])


def run_demo(framedemo, port, out, extra):
    os.mkdir(out)
    command = [framedemo, "--server", "qnp://127.0.0.1:" + port, "--base", "/world/world.crd", "--size", "800x600",
               "--vectors", "--plate", "--out", out] + extra
    run = subprocess.run(command, capture_output=True, text=True, timeout=300)
    print(run.stdout)
    assert run.returncode == 0, run.stderr[-2000:]
    return run.stdout


def main():
    framedemo, server, catalogue = sys.argv[1:4]
    if not os.path.exists(server):
        print("SKIP: the data server is not built")
        return 0
    work = tempfile.mkdtemp(prefix="framedemo-vectors-")
    srv, port, log = start_dataserver(server, catalogue, work)
    try:
        # The whole world: 800 cells over 360 degrees, centred on 0, 0.
        stdout = run_demo(framedemo, port, os.path.join(work, "world"), [])
        assert "plane view" in stdout, stdout
        assert "pictures fetched: 1\n" in stdout, stdout
        gets = [line for line in open(log) if 'form=(Get "/icons/city.gif")' in line]
        assert len(gets) == 1, gets
        assert "op=Get:data" in gets[0], gets[0]
        marks = sum(open(os.path.join(catalogue, "world", "cities.vct")).read().count(s) for s in ("[mark ", "(mark "))
        assert marks >= 300, marks
        w, h, rows = read_png(os.path.join(work, "world", "frame.png"))
        assert (w, h) == (800, 600)
        scale = 800 / 360.0

        def cell(lon, lat):
            return int(400 + lon * scale), int(300 - lat * scale)
        counts = {}
        for r in rows:
            for x in range(w):
                c = r[3 * x:3 * x + 3]
                counts[c] = counts.get(c, 0) + 1
        land = pixel(rows, *cell(-55, -10))  # inside Brazil
        assert land != (0, 0, 0), land
        # Canada and Kazakhstan have the fill of Brazil; the South Pacific
        # and the North Atlantic have no colour.
        for lon, lat in ((-100, 55), (70, 48)):
            assert pixel(rows, *cell(lon, lat)) == land, (lon, lat, pixel(rows, *cell(lon, lat)))
        for lon, lat in ((-140, -35), (-40, 40)):
            assert pixel(rows, *cell(lon, lat)) == (0, 0, 0), (lon, lat, pixel(rows, *cell(lon, lat)))
        assert counts.get(bytes(land), 0) > w * h // 20, counts.get(bytes(land), 0)
        # The cities' picture is red with a white centre: hundreds of marks.
        red = sum(n for c, n in counts.items() if c[0] >= 150 and c[1] < 60 and c[2] < 60)
        white = counts.get(b"\xff\xff\xff", 0)
        assert red > 3000 and white > 300, (red, white)
        # Four times closer over Japan: drawn again from the same picture
        # (still one Get in the log).
        run_demo(framedemo, port, os.path.join(work, "japan"), ["--centre", "137,36", "--resolution", "%r" % (4 * scale)])
        gets = [line for line in open(log) if 'form=(Get "/icons/city.gif")' in line]
        assert len(gets) == 2, gets  # one per run of the demo
        w, h, rows = read_png(os.path.join(work, "japan", "frame.png"))
        lines = sum(1 for r in rows for x in range(w) if r[3 * x:3 * x + 3] not in (b"\x00\x00\x00", bytes(land))
                    and not (r[3 * x] >= 150 and r[3 * x + 1] < 60))
        assert lines > 2000, lines
        print("ok")
        return 0
    finally:
        stop_dataserver(srv)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
