#!/usr/bin/env python3
"""textlayout beside pango-view on an English paragraph at width 300 with
the same face at the same size (a point a pixel): both break it into the
same lines. Lines are read from the pictures as bands of rows with ink;
each band's ink extent must agree within 3 pixels, so a line that took a
word more or less shows.

usage: textlayout_pango_test.py TEXTLAYOUT
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from png_read import read_png  # noqa: E402

PARAGRAPH = ("The quick brown fox jumps over the lazy dog while the five boxing wizards jump quickly; "
             "pack my box with five dozen liquor jugs, and how vexingly quick daft zebras jump when "
             "the sphinx of black quartz judges my vow.")
RULES = '(en ([space data=" "]))\n'


def bands(path):
    """(left, right) ink extent of each band of inked rows."""
    w, h, bpp, rows = read_png(path)
    out, current = [], None
    for row in rows:
        xs = [x for x in range(w) if row[x * bpp] < 128]
        if xs:
            current = (min(xs), max(xs)) if current is None else (min(current[0], min(xs)), max(current[1], max(xs)))
        elif current is not None:
            out.append(current)
            current = None
    if current is not None:
        out.append(current)
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if shutil.which("pango-view") is None:
        print("pango-view is not installed (scripts/packages/text.list)", file=sys.stderr)
        return 77
    if b"IPAGothic" not in subprocess.run(["fc-list", ":", "family"], capture_output=True).stdout:
        print("IPA Gothic is not installed", file=sys.stderr)
        return 77
    work = tempfile.mkdtemp()
    try:
        text, rules = os.path.join(work, "p.txt"), os.path.join(work, "rules.qn")
        open(text, "w").write(PARAGRAPH)
        open(rules, "w").write(RULES)
        ours, theirs = os.path.join(work, "ours.png"), os.path.join(work, "pango.png")
        subprocess.run([sys.argv[1], "--width", "300", "--rules", rules, "-o", ours, text], check=True)
        subprocess.run(["pango-view", "--font=IPAGothic 16", "--pixels", "--width=300", "--wrap=word",
                        "--spacing=10", "--margin=8", "-q", "-o", theirs, text], check=True)
        a, b = bands(ours), bands(theirs)
        print("textlayout lines:", [r - l for l, r in a])
        print("pango-view lines:", [r - l for l, r in b])
        if len(a) != len(b) or len(a) < 3:
            print("different line counts", file=sys.stderr)
            return 1
        for n, ((l1, r1), (l2, r2)) in enumerate(zip(a, b)):
            if abs((r1 - l1) - (r2 - l2)) > 3:
                print("line %d: widths %d and %d" % (n + 1, r1 - l1, r2 - l2), file=sys.stderr)
                return 1
        return 0
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
