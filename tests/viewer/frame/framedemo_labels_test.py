#!/usr/bin/env python3
"""framedemo --vectors --labels against the stand-in data server: the
cities' labels come from GetInfo and the on-map style, are laid out by the
text engine and placed out of each other's way.

- over Japan, Tokyo's label is placed beside its mark by the frame's draw
  pass and the server logged GetInfo batches of at most 20 codes, the
  cities' vector among them;
- over Europe at a coarser view, labels that found no room are not shown
  and no two placed labels overlap by more than 10% (from the picture
  rectangles framedemo prints); every placed label has ink in the PNG;
- each label picture's width and height are within 1 px of pango-view
  laying out the same text in the same face and size (IPA Gothic, 16 px).

usage: framedemo_labels_test.py FRAMEDEMO DATASERVER CATALOGUE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from dataserver import start_dataserver, stop_dataserver  # noqa: E402
from png_read import read_png  # noqa: E402

LABEL = re.compile(r'^label (\d+) "(.*)" (\d+)x(\d+) (?:at \((\S+) (\S+) (\S+) (\S+)\)|not shown)', re.M)


def labels_of(text):
    placed, hidden = [], []
    for m in LABEL.finditer(text):
        code, name, w, h = int(m.group(1)), m.group(2), int(m.group(3)), int(m.group(4))
        if m.group(5) is None:
            hidden.append((code, name, w, h))
        else:
            placed.append((code, name, w, h) + tuple(float(m.group(i)) for i in range(5, 9)))
    return placed, hidden


def worst_overlap(placed):
    worst = 0.0
    for i, a in enumerate(placed):
        for b in placed[i + 1:]:
            w = min(a[6], b[6]) - max(a[4], b[4])
            h = min(a[7], b[7]) - max(a[5], b[5])
            if w > 0 and h > 0:
                smaller = min((a[6] - a[4]) * (a[7] - a[5]), (b[6] - b[4]) * (b[7] - b[5]))
                worst = max(worst, 100.0 * w * h / smaller)
    return worst


def pango_size(text, work):
    out = os.path.join(work, "pango.png")
    subprocess.run(["pango-view", "--font=IPAGothic 16", "--pixels", "--margin=0", "-q", "-o", out, "--text", text],
                   check=True, capture_output=True)
    w, h, _, _ = read_png(out)
    return w, h


def run_demo(framedemo, port, out, centre, resolution):
    os.mkdir(out)
    command = [framedemo, "--server", "qnp://127.0.0.1:" + port, "--base", "/world/world.crd", "--vectors",
               "--labels", "--size", "800x600", "--centre", centre, "--resolution", str(resolution), "--out", out]
    run = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    return run.stdout


def main():
    framedemo, server, catalogue = sys.argv[1:4]
    if not os.path.exists(server):
        print("SKIP: the data server is not built")
        return 77
    if shutil.which("pango-view") is None or b"IPAGothic" not in subprocess.run(
            ["fc-list", ":", "family"], capture_output=True).stdout:
        print("SKIP: pango-view or IPA Gothic is not installed")
        return 77
    work = tempfile.mkdtemp(prefix="framedemo-labels-")
    srv, port, log = start_dataserver(server, catalogue, work)
    try:
        japan = run_demo(framedemo, port, os.path.join(work, "japan"), "137,36", 30)
        print(japan)
        placed, _ = labels_of(japan)
        tokyo = [p for p in placed if p[1] == "Tokyo"]
        assert tokyo, "no Tokyo label"
        # The draw pass asks the labels of the marks and of the polygons big
        # enough for one (the countries, the shorelines): every batch holds
        # at most 20 codes, and the cities' vector is among those asked.
        batches = [line for line in open(log) if "\top=GetInfo\t" in line]
        assert any('"/world/cities.vct"' in b for b in batches), batches
        for b in batches:
            n = int(re.search(r"\tbatch=(\d+)\t", b).group(1))
            assert 1 <= n <= 20, b
        assert re.search(r'\(GetInfo "/world/cities.vct"( \d+)* 149[ )]', "".join(batches)), "Tokyo's code not asked"

        europe = run_demo(framedemo, port, os.path.join(work, "europe"), "10,45", 8)
        placed, hidden = labels_of(europe)
        print("europe: %d labels placed, %d not shown" % (len(placed), len(hidden)))
        assert len(placed) >= 50, len(placed)
        assert hidden, "no label was kept out for want of room"
        worst = worst_overlap(placed)
        print("worst overlap %.1f%%" % worst)
        assert worst <= 10.0, worst
        w, h, bpp, rows = read_png(os.path.join(work, "europe", "frame.png"))
        for p in placed:
            x0, y0, x1, y1 = (int(v) for v in p[4:8])
            ink = any(rows[y][x * bpp] < 60 and rows[y][x * bpp + 1] < 60 and rows[y][x * bpp + 2] < 60
                      for y in range(max(0, y0), min(h, y1)) for x in range(max(0, x0), min(w, x1)))
            assert ink or x1 <= 0 or y1 <= 0 or x0 >= w or y0 >= h, "no ink in the label of %s" % p[1]

        texts = {}
        for p in placed + [(c, n, wd, ht) for c, n, wd, ht in hidden]:
            texts.setdefault(p[1], (p[2], p[3]))
        worst_px = 0
        for text, (ours_w, ours_h) in sorted(texts.items())[:40]:
            theirs_w, theirs_h = pango_size(text, work)
            worst_px = max(worst_px, abs(ours_w - theirs_w), abs(ours_h - theirs_h))
            assert abs(ours_w - theirs_w) <= 1 and abs(ours_h - theirs_h) <= 1, \
                "%s: %dx%d here, %dx%d from pango-view" % (text, ours_w, ours_h, theirs_w, theirs_h)
        print("%d label texts against pango-view: largest difference %d px" % (min(40, len(texts)), worst_px))
        return 0
    finally:
        stop_dataserver(srv)
        if os.environ.get("KEEP_LABELS_WORK"):
            print("work kept in", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
