#!/usr/bin/env python3
"""radardemo against the stand-in data server: the query forms of the
committed file read into threads and written back as the golden file says,
the catalogue's pairs admitted into the coordinate-system ring with one
MPRouting per new node, the lumps that lump retrieval finds for the ring's
nodes, and the Japan plane's sample points in world degrees checked
against cs2cs.

The Japan plane's rectangle corners lie outside the control grid of the
world-to-Japan map, where the map converts with its affine outside
transform; there the map's own error against PROJ is about 100 km, and
each corner must be where that transform puts it (within float
precision), off cs2cs by exactly the map's error at that point. The bottom
edge's midpoint is the map's control point (137, 30) and agrees with
cs2cs within 1 m.

usage: radardemo_test.py RADARDEMO DATASERVER CATALOGUE QUERIES GOLDEN
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from dataserver import start_dataserver, stop_dataserver  # noqa: E402

TMERC = "+proj=tmerc +lat_0=36 +lon_0=137 +k=0.9999 +ellps=GRS80"
NUM = r"[^\s()]+"


def outer_transform(map_text):
    m = re.search(r"\(horizontal-affen \(quote \(\((%s) (%s)\) \((%s) (%s)\)\)\) \(quote \((%s) (%s)\)\)\)" % ((NUM,) * 6),
                  map_text)
    a, b, c, d, x0, y0 = (float(v) for v in m.groups())
    return lambda lon, lat: (a * lon + b * lat + x0, c * lon + d * lat + y0)


def main():
    radardemo, server, catalogue, queries, golden = sys.argv[1:6]
    if not os.path.exists(server):
        print("SKIP: the data server is not built")
        return 0
    work = tempfile.mkdtemp(prefix="radardemo-")
    srv, port, log = start_dataserver(server, catalogue, work)
    try:
        run = subprocess.run([radardemo, "--server", "qnp://127.0.0.1:" + port, queries],
                             capture_output=True, text=True, timeout=300)
        print(run.stdout)
        assert run.returncode == 0, run.stderr[-2000:]
        text = run.stdout
        forms = [line for line in text.splitlines() if line.startswith("form ")]
        want = [line for line in open(golden).read().splitlines() if line]
        assert forms == want, "written forms differ from %s:\n%s" % (golden, "\n".join(forms))
        admits = re.findall(r"^admit (\S+) (\S+) \(thread (\d+)\): (-?\d+)", text, re.M)
        results = {(c, o): int(r) for c, o, _, r in admits}
        assert results[("@SERVER@/japan/jp-tm.crd", "@SERVER@/japan/jp-tm.crd")] == 0, results
        assert results[("@SERVER@/local/site.crd", "@SERVER@/local/site.crd")] == 0, results
        assert results[("@SERVER@/japan/jp-tm.crd", "@SERVER@/vector/countries/rus.vct")] == 2, results
        assert results[("@SERVER@/local/site.crd", "@SERVER@/vector/cities/tokyo.vct")] == 2, results
        new_nodes = sum(1 for r in results.values() if r == 0)
        lines = open(log).read().splitlines()
        routings = [l for l in lines if "\top=MPRouting\t" in l]
        assert len(routings) == new_nodes, routings
        loaded = [l for l in lines if "\top=List\t" in l or "\top=Get:data\t" in l]
        for path in ("/world/world.crd", "/japan/jp-tm.crd", "/local/site.crd"):
            assert any(path in l for l in loaded), path

        m = re.search(r"^ring: (\d+) nodes", text, re.M)
        assert m and int(m.group(1)) == 2, text

        # Lump retrieval for the same ring: the Japan plane's lump list names
        # one lump, whose own list gives its database path and whose
        # pmd-status its rectangle and range; the site plane has none.
        before = len(open(log).read().splitlines())
        run = subprocess.run([radardemo, "--server", "qnp://127.0.0.1:" + port, "--lumps", queries],
                             capture_output=True, text=True, timeout=300)
        assert run.returncode == 0, run.stderr[-2000:]
        lump_lines = [l for l in run.stdout.splitlines() if l.startswith("lumps:") or ": lump " in l or ": no lump" in l]
        print("\n".join(lump_lines))
        assert "lumps: 1" in lump_lines, lump_lines
        assert "node @SERVER@/local/site.crd: no lump" in lump_lines, lump_lines
        japan = [l for l in lump_lines if l.startswith("node @SERVER@/japan/jp-tm.crd: lump ")]
        assert len(japan) == 1, lump_lines
        f = japan[0].split()
        assert f[3] == "@SERVER@/lumps/japan/index.pmd" and f[5] == "/lumps/japan/db.pmd", japan
        pmd = open(os.path.join(catalogue, "pmd.qn")).read()
        want = re.search(r'\(lump \(db "/lumps/japan/"\) \(mr \(\((%s) (%s)\) \((%s) (%s)\)\)\) \(unit "m"\) \(v (%s) (%s)\)\)'
                         % ((NUM,) * 6), pmd).groups()
        got = [float(v) for v in f[7:11]]
        for g, w in zip(got, want[:4]):
            assert abs(g - float(w)) <= abs(float(w)) * 1e-6 + 1e-6, (got, want)
        assert f[11] == "m" and f[15] == "m", japan
        assert abs(float(f[13]) - float(want[4])) < 1e-9 and abs(float(f[14]) - float(want[5])) < 1e-6, japan
        asked = [l.split("\tform=")[1] for l in open(log).read().splitlines()[before:]
                 if "\top=Get:lump\t" in l or "\top=pmd-status\t" in l]
        assert asked == ['([Get mode="lump"] "/local/site.crd")', '([Get mode="lump"] "/japan/jp-tm.crd")',
                         '([Get mode="lump"] "/lumps/japan/index.pmd")', '(pmd-status "/lumps/japan/db.pmd")'] or \
            asked == ['([Get mode="lump"] "/japan/jp-tm.crd")', '([Get mode="lump"] "/local/site.crd")',
                      '([Get mode="lump"] "/lumps/japan/index.pmd")', '(pmd-status "/lumps/japan/db.pmd")'], asked
        node = text.split("node @SERVER@/japan/jp-tm.crd @SERVER@/japan/jp-tm.crd")[1]
        points = [(float(x), float(y)) for _, x, y in re.findall(r"point (\d) (\S+) (\S+) reso", node)[:8]]
        assert len(points) == 8
        meta = open(os.path.join(catalogue, "japan/jp-tm.crd.meta")).read()
        x0, y0, x1, y1 = (float(v) for v in re.search(r"\(mr \(\((%s) (%s)\) \((%s) (%s)\)\)\)" % ((NUM,) * 4), meta).groups())
        corners = [(x0, y0), (x1, y1), (x0, y1), (x1, y0)]
        to_plane = outer_transform(open(os.path.join(catalogue, "maps/world_jp-tm.map")).read())
        if shutil.which("cs2cs") is None:
            print("SKIP the PROJ comparison: cs2cs is not installed")
            return 0
        given = "".join("%r %r\n" % p for p in points)
        proj = subprocess.run(["cs2cs", "-f", "%.6f", "+proj=longlat", "+ellps=GRS80", "+to"] + TMERC.split(),
                              input=given, capture_output=True, text=True, check=True).stdout.split("\n")
        plane = [tuple(float(v) for v in line.split()[:2]) for line in proj[:8]]
        for k, (corner, p, exact) in enumerate(zip(corners, points, plane)):
            mx, my = to_plane(*p)
            map_error = max(abs(mx - exact[0]), abs(my - exact[1]))
            off = max(abs(corner[0] - exact[0]), abs(corner[1] - exact[1]))
            print("corner %d: %.6f %.6f deg, cs2cs %.1f %.1f m, rectangle %.1f %.1f m, off %.1f m, map error there %.1f m"
                  % (k, p[0], p[1], exact[0], exact[1], corner[0], corner[1], off, map_error))
            # The point is the map's conversion of the corner (float degrees
            # near 140 carry about 1.5 m), so it is off PROJ by the map's
            # own error there.
            assert abs(mx - corner[0]) <= 5 and abs(my - corner[1]) <= 5, (k, mx, my, corner)
            assert off <= map_error + 5, (k, off, map_error)
        # Point 5, the bottom edge's midpoint, is the control point (137, 30).
        bottom = plane[5]
        print("bottom midpoint: cs2cs %.3f %.3f m, rectangle 0 %.3f m" % (bottom[0], bottom[1], y0))
        assert abs(bottom[0]) <= 1 and abs(bottom[1] - y0) <= 1, bottom
        return 0
    finally:
        stop_dataserver(srv)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
