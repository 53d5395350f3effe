#!/usr/bin/env python3
"""strpic's advance, ascent and descent beside pango-view's for the same
text and family at the same size (72 dpi, so that a point is a pixel):
each within 1 pixel. pango-view's baseline is read from its baseline
annotation.

usage: strpic_pango_test.py STRPIC
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../..", "support"))
from png_read import read_png  # noqa: E402

CASES = [("IPAGothic", 12, "あいうABC"), ("IPAGothic", 24, "日本語の文字"),
         ("DejaVu Sans", 12, "Hello, world"), ("IPAMincho", 18, "漢字かなABC")]


def pango_metrics(family, size, text, work):
    out = os.path.join(work, "pango.png")
    args = ["pango-view", "--dpi=72", "--margin=0", "-q", "--font=%s %d" % (family, size),
            "--text=" + text, "-o", out]
    subprocess.run(args, check=True)
    w, h, _, _ = read_png(out)
    subprocess.run(args[:-2] + ["--annotate=baselines", "-o", out], check=True)
    _, _, bpp, rows = read_png(out)
    coloured = [y for y, r in enumerate(rows)
                if sum(len(set(r[x * bpp:x * bpp + 3])) > 1 for x in range(w)) > w // 2]
    baseline = max(coloured) if coloured else h
    return w, baseline, h - baseline


def main():
    strpic = sys.argv[1]
    if shutil.which("pango-view") is None:
        print("pango-view is not installed (scripts/deps)")
        return 77
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for family, size, text in CASES:
            got = subprocess.run([strpic, "-f", family, "-s", str(size * 10), "-o",
                                  os.path.join(work, "ours.png"), text],
                                 capture_output=True, text=True, check=True).stdout.split()
            ours = (int(got[1]), int(got[3]), int(got[5]))
            theirs = pango_metrics(family, size, text, work)
            ok = all(abs(a - b) <= 1 for a, b in zip(ours, theirs))
            failures += not ok
            print("%s %d %r: strpic advance/ascent/descent %s, pango-view %s %s"
                  % (family, size, text, ours, theirs, "ok" if ok else "DIFFER"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
