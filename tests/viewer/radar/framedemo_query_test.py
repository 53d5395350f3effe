#!/usr/bin/env python3
"""framedemo --query against the stand-in data server from an empty cache:
the radar takes its base from the world's coordinate system, finds the
world's lumps (Get:lump of the system, then of each lump, pmd-status), sends
the query in beams (pmd-query) and loads the resources named in the answers
(meta and data batches) before the first picture is written; the zoom into
central Japan moves the base to the Japan plane, whose own lump then answers
the beams and whose picture shows the plane's 100 km grid as straight,
evenly spaced lines; the zoom out brings the world's base back. The
viewer's own log shows each base change (remake_cache) followed by the
min-route rebuilds.

usage: framedemo_query_test.py FRAMEDEMO DATASERVER CATALOGUE
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from dataserver import start_dataserver, stop_dataserver  # noqa: E402
from png_read import read_png  # noqa: E402


def ops(lines):
    return [re.search(r"\top=([^\t]+)\t", l).group(1) for l in lines if "\top=" in l]


def grid_crossings(path):
    """The median, over rows sampled every 40 pixels, of the runs of dark
    blue that have another run 70 to 86 pixels to their right: 100 km at
    the view's 0.00078 pixels a metre, the spacing of the plane's grid. A
    row on a horizontal grid line is one long run, and shorelines add runs
    between, so the median is taken."""
    w, h, bpp, rows = read_png(path)
    counts = []
    for y in range(20, h - 19, 40):
        row = rows[y]
        centres, run = [], []
        for x in range(w):
            r, g, b = row[x * bpp], row[x * bpp + 1], row[x * bpp + 2]
            if b > r + 30 and b > g + 30:
                run.append(x)
            elif run:
                centres.append(sum(run) / len(run))
                run = []
        counts.append(sum(1 for c in centres if any(70 <= d - c <= 86 for d in centres)))
    return sorted(counts)[len(counts) // 2]


def main():
    framedemo, server, catalogue = sys.argv[1:4]
    if not os.path.exists(server):
        print("SKIP: the data server is not built")
        return 0
    work = tempfile.mkdtemp(prefix="framedemo-query-")
    out = os.path.join(work, "out")
    os.mkdir(out)
    env = dict(os.environ, HOME=os.path.join(work, "home"))
    os.mkdir(env["HOME"])
    srv, port, log = start_dataserver(server, catalogue, work)
    try:
        run = subprocess.run([framedemo, "--server", "qnp://127.0.0.1:" + port, "--query", "property coast",
                              "--size", "800x600", "--out", out, "--log", os.path.join(work, "viewer.log")],
                             capture_output=True, text=True, timeout=280, env=env)
    finally:
        stop_dataserver(srv)
    print(run.stdout[-3000:])
    assert run.returncode == 0, run.stderr[-2000:]
    text = run.stdout
    for name in ("query.png", "japan.png", "world.png"):
        assert os.path.getsize(os.path.join(out, name)) > 1000, name
    # Each picture after the radar reported itself idle, with its layers.
    parts = text.split("loaded after ")
    assert len(parts) == 4, text
    first, japan, world = parts[1], parts[2], parts[3]
    assert "radar base qnp://127.0.0.1:%s/world/world.crd" % port in first, first
    assert "radar base qnp://127.0.0.1:%s/japan/jp-tm.crd" % port in japan, japan
    assert re.search(r"layer \d+ \S+/japan/jp-tm.crd \(base\)", japan), japan
    # Zoomed out, the globe's limit resolution gives the world the base.
    assert "radar base qnp://127.0.0.1:%s/world/world.crd" % port in world, world
    assert re.search(r"layer \d+ \S+/world/world.crd \(base\)", world), world
    # The plane's grid in its own base: straight lines, evenly spaced.
    crossings = grid_crossings(os.path.join(out, "japan.png"))
    assert crossings >= 6, "the Japan picture shows no regular grid (%d a row)" % crossings
    assert grid_crossings(os.path.join(out, "world.png")) <= 1

    # The viewer's log: each base change, then the min-route task's
    # rebuilds of the layers' mappings and of the nodes in the new base.
    viewer = [l.split("] ", 1)[-1] for l in open(os.path.join(work, "viewer.log")).read().splitlines()]
    origin = "qnp://127.0.0.1:" + port
    to_japan = viewer.index("remake_cache %s/world/world.crd -> %s/japan/jp-tm.crd" % (origin, origin))
    to_world = viewer.index("remake_cache %s/japan/jp-tm.crd -> %s/world/world.crd" % (origin, origin))
    assert to_japan < to_world, (to_japan, to_world)
    for start, end in ((to_japan, to_world), (to_world, len(viewer))):
        after = viewer[start + 1:end]
        assert any(l.startswith("min_ret = ") for l in after), after
        assert any(l.startswith("RESOLUTION ") for l in after), after

    lines = open(log).read().splitlines()
    names = ops(lines)
    forms = [l.split("\tform=")[1] for l in lines if "\tform=" in l]
    at = lambda pred: next(i for i, f in enumerate(forms) if pred(f))
    world_lumps = at(lambda f: f == '([Get mode="lump"] "/world/world.crd")')
    status = at(lambda f: f == '(pmd-status "/lumps/world/db.pmd")')
    query = at(lambda f: f.startswith('(pmd-query "/lumps/world/"') and '"property" () "coast"' in f)
    answered = [l for l in lines if '\top=pmd-query\t' in l and '"coast"' in l and "/lumps/world/" in l]
    pairs = sum(int(re.search(r"pairs=(\d+)", l).group(1)) for l in answered)
    assert pairs > 0, answered
    # The first shoreline's batch comes after the beam that named it.
    batch = at(lambda f: f.startswith("(List") and "/world/coast_c.vct" in f)
    assert world_lumps < status < query < batch, (world_lumps, status, query, batch)
    assert "Get:lump" in names and "pmd-status" in names and "pmd-query" in names
    # The Japan plane's lump is found once the plane is in the ring.
    assert '([Get mode="lump"] "/japan/jp-tm.crd")' in forms
    assert '(pmd-status "/lumps/japan/db.pmd")' in forms
    # In the plane's base its own lump answers the query, and the
    # shorelines it names are fetched.
    japan_pairs = [int(re.search(r"pairs=(\d+)", l).group(1)) for l in lines
                   if "\top=pmd-query\t" in l and '(pmd-query "/lumps/japan/"' in l and '"coast"' in l]
    assert sum(japan_pairs) > 0, japan_pairs
    assert any(f.startswith("(List") and "/japan/coast.vct" in f for f in forms)
    return 0


if __name__ == "__main__":
    sys.exit(main())
