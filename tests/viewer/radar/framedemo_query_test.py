#!/usr/bin/env python3
"""framedemo --query against the stand-in data server from an empty cache:
the radar takes its base from the world's coordinate system, finds the
world's lumps (Get:lump of the system, then of each lump, pmd-status), sends
the query in beams (pmd-query) and loads the resources named in the answers
(meta and data batches) before the first picture is written; the zoom into
central Japan moves the base to the Japan plane.

usage: framedemo_query_test.py FRAMEDEMO DATASERVER CATALOGUE
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from dataserver import start_dataserver, stop_dataserver  # noqa: E402


def ops(lines):
    return [re.search(r"\top=([^\t]+)\t", l).group(1) for l in lines if "\top=" in l]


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
                              "--size", "800x600", "--out", out], capture_output=True, text=True, timeout=280, env=env)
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
    first, japan = parts[1], parts[2]
    assert "radar base qnp://127.0.0.1:%s/world/world.crd" % port in first, first
    assert "radar base qnp://127.0.0.1:%s/japan/jp-tm.crd" % port in japan, japan
    assert re.search(r"layer \d+ \S+/japan/jp-tm.crd \(base\)", japan), japan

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
    return 0


if __name__ == "__main__":
    sys.exit(main())
