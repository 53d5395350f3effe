#!/usr/bin/env python3
"""framedemo --script against the stand-in data server: the committed
gesture scripts over the world's countries, coastlines and cities, on a
plane frame and on a globe frame. Every step writes its preview and its
redrawn plane at the frame's size; the plane view moves, zooms, rotates
and resizes as the steps say; the preview of a globe turn leaves cells
off the old view white; after each turn the view's cells agree with
PROJ's inverse orthographic projection about the new centre within
1e-6 rad.

usage: framedemo_script_test.py FRAMEDEMO DATASERVER CATALOGUE SCRIPTDIR
"""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from dataserver import start_dataserver, stop_dataserver  # noqa: E402


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(path + " is not a PNG")
    return struct.unpack(">II", head[16:24])


def run_demo(framedemo, port, work, name, size, resolution, script):
    out = os.path.join(work, name)
    os.mkdir(out)
    command = [framedemo, "--server", "qnp://127.0.0.1:" + port, "--base", "/world/world.crd", "--vectors",
               "--size", size, "--centre", "137,36", "--resolution", resolution, "--script", script, "--out", out]
    run = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    return out, run.stdout


def steps_of(text):
    return re.findall(r"^step (\d+) (\w+) \(line \d+\): sequence (\d+), centre (\S+) (\S+), angle (\S+), resolution (\S+)$",
                      text, re.M)


def check_plane(out, text):
    steps = steps_of(text)
    assert [s[1] for s in steps] == ["drag", "zoom", "zoom", "rotate", "resize", "resize"], steps
    sizes = [(800, 600)] * 4 + [(1024, 768), (800, 600)]
    for (n, verb, seq, *_), size in zip(steps, sizes):
        assert int(seq) > 0, (n, verb)
        for kind in ("preview", "redraw"):
            assert png_size(os.path.join(out, "step-%02d-%s-%s.png" % (int(n), verb, kind))) == size, (n, kind)
    view = [tuple(float(v) for v in s[3:7]) for s in steps]
    # +40, +10 cells at 8 cells a degree: 5 degrees west, 1.25 north.
    assert abs(view[0][0] - 132) < 1e-4 and abs(view[0][1] - 37.25) < 1e-4, view[0]
    assert abs(view[1][3] - 16) < 1e-4 and abs(view[2][3] - 8) < 1e-4, view
    assert abs(abs(view[3][2]) - math.pi / 6) < 1e-3, view[3]
    assert view[4][:2] == view[3][:2] == view[5][:2], view
    m = re.search(r"^step 7 click 400 300: sequence (\d+), plane kind (\d+)", text, re.M)
    assert m, "no click step"
    assert png_size(os.path.join(out, "step-07-click-selection.png")) == (800, 600)


def check_globe(out, text):
    steps = steps_of(text)
    assert [s[1] for s in steps] == ["drag", "drag"], steps
    blocks = re.split(r"^step ", text, flags=re.M)[1:]
    worst = 0
    for (n, verb, seq, cx, cy, angle, _), block in zip(steps, blocks):
        assert int(seq) > 0
        for kind in ("preview", "redraw"):
            assert png_size(os.path.join(out, "step-%02d-drag-%s.png" % (int(n), kind))) == (640, 480)
        white = int(re.search(r"preview cells white \(off the old view or the globe\): (\d+)", block).group(1))
        # Outside the globe's disc at least (radius 171.9 cells).
        assert white > 640 * 480 - math.pi * 172 * 172, white
        radius = float(re.search(r"globe radius (\S+) cells", block).group(1))
        cells = re.findall(r"^  cell (\S+) (\S+) base (\S+) (\S+) weight (\S+)$", block, re.M)
        assert len(cells) == 20, len(cells)
        if shutil.which("cct") is None:
            continue
        c, s = math.cos(float(angle)), math.sin(float(angle))
        lines = []
        for x, y, *_ in cells:
            X, Y = float(x) - 320, float(y) - 240
            lines.append("%.10f %.10f 0 0" % (c * X + s * Y, s * X - c * Y))
        proj = subprocess.run(["cct", "-d", "12", "-I", "+proj=ortho", "+lat_0=" + cy, "+lon_0=" + cx, "+R=%r" % radius],
                              input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
        answers = [l.split() for l in proj.stdout.splitlines() if l.strip() and not l.startswith("#")]
        assert len(answers) == 20, proj.stdout
        for (x, y, lon, lat, _), a in zip(cells, answers):
            dlon = math.radians(math.remainder(float(lon) - float(a[0]), 360))
            dlat = math.radians(float(lat) - float(a[1]))
            off = math.hypot(dlon * math.cos(math.radians(float(a[1]))), dlat)
            worst = max(worst, off)
            assert off < 1e-6, (n, x, y, lon, lat, a, off)
    print("globe: largest distance to cct's point %.3g rad" % worst)


def main():
    framedemo, server, catalogue, scripts = sys.argv[1:5]
    if not os.path.exists(server):
        print("SKIP: the data server is not built")
        return 0
    work = tempfile.mkdtemp(prefix="framedemo-script-")
    srv, port, _ = start_dataserver(server, catalogue, work)
    try:
        out, text = run_demo(framedemo, port, work, "plane", "800x600", "8", os.path.join(scripts, "gestures.txt"))
        check_plane(out, text)
        out, text = run_demo(framedemo, port, work, "globe", "640x480", "3", os.path.join(scripts, "gestures-globe.txt"))
        check_globe(out, text)
    finally:
        stop_dataserver(srv)
        shutil.rmtree(work, ignore_errors=True)
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
