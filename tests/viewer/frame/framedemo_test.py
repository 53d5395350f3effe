#!/usr/bin/env python3
"""framedemo against the stand-in data server: the two coordinate systems
and their map load over qnp, a PNG is written at each redraw event, and
the coordinates of 20 cells agree with PROJ: the Japan-plane coordinates
the chain gives for the world coordinates the view step gives, compared
with cs2cs's transverse Mercator within the catalogue map's own error at
its control points (1 m).

usage: framedemo_test.py FRAMEDEMO DATASERVER CATALOGUE
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from dataserver import start_dataserver, stop_dataserver  # noqa: E402

TMERC = "+proj=tmerc +lat_0=36 +lon_0=137 +k=0.9999 +ellps=GRS80"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(path + " is not a PNG")
    return struct.unpack(">II", head[16:24])


def main():
    framedemo, server, catalogue = sys.argv[1:4]
    if not os.path.exists(server):
        print("SKIP: the data server is not built")
        return 0
    work = tempfile.mkdtemp(prefix="framedemo-")
    srv, port, _ = start_dataserver(server, catalogue, work)
    try:
        out = os.path.join(work, "out")
        os.mkdir(out)
        # The control points of the catalogue's map that the frame shows;
        # those on the map's border are taken 1e-4 degrees inside it, where
        # the map still interpolates from the point (a cell rounded to
        # just outside would get the map's outer transform instead).
        nodes = [(lon, lat) for lat in (30.0001, 34.0, 38.0, 42.0) for lon in (128.0001, 132.5, 137.0, 141.5, 145.9999)]
        command = [framedemo, "--server", "qnp://127.0.0.1:" + port, "--base", "/world/world.crd",
                   "--layer", "/japan/jp-tm.crd@0.5", "--size", "800x600", "--out", out]
        for lon, lat in nodes:
            command += ["--at", "%r,%r" % (lon, lat)]
        run = subprocess.run(command, capture_output=True, text=True, timeout=300)
        print(run.stdout)
        assert run.returncode == 0, run.stderr[-2000:]
        text = run.stdout
        redraws = re.findall(r"^redraw (\d+): sequence (\d+)", text, re.M)
        assert redraws, "no redraw event"
        seqs = [int(s) for _, s in redraws]
        assert seqs == sorted(seqs) and len(set(seqs)) == len(seqs), seqs
        for n, _ in redraws:
            assert png_size(os.path.join(out, "redraw-%04d.png" % int(n))) == (800, 600)
        assert png_size(os.path.join(out, "frame.png")) == (800, 600)
        assert re.search(r"^spiral_count \d+$", text, re.M)
        for layer in ("/world/world.crd", "/japan/jp-tm.crd"):
            m = re.search(r"^draw requests of layer \d+ \(" + re.escape(layer) + r"\): (\d+)$", text, re.M)
            assert m and int(m.group(1)) > 0, layer
        cells = re.findall(r"^cell (\S+) (\S+) base (\S+) (\S+) layer (\S+) (\S+)$", text, re.M)
        assert len(cells) == 20, len(cells)
        if shutil.which("cs2cs") is None:
            print("SKIP the PROJ comparison: cs2cs is not installed")
            return 0
        given = "".join("%s %s\n" % (c[2], c[3]) for c in cells)
        proj = subprocess.run(["cs2cs", "-f", "%.6f", "+proj=longlat", "+ellps=GRS80", "+to"] + TMERC.split(),
                              input=given, capture_output=True, text=True, check=True).stdout.split("\n")
        worst = 0.0
        for c, line in zip(cells, proj):
            e, n = (float(v) for v in line.split()[:2])
            de, dn = float(c[4]) - e, float(c[5]) - n
            worst = max(worst, abs(de), abs(dn))
            print("cell %s %s: chain %s %s, cs2cs %.3f %.3f, off %.3f %.3f m" % (c[0], c[1], c[4], c[5], e, n, de, dn))
        print("largest difference %.3f m" % worst)
        assert worst <= 1.0, worst
        return 0
    finally:
        stop_dataserver(srv)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
