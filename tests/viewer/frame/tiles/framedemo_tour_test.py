"""framedemo --tiles over /world/tiled.crd with tools/framedemo/tour.txt
against the stand-in data server:

- the run ends well and every step writes its picture;
- the server answers point tiles of each pyramid level (2 crude at the
  start, 1 low and 0 intermediate as the tour zooms in) with "ok", and
  QN tiles of the cities;
- the pictures show the level drawn: 1.5 times the start (step 14) in
  the crude level's red,
  the first zoom (twice) in the low level's green, the second (four
  times) in the intermediate level's blue, and city marks (their white
  centres) once the city tiles arrived.

  framedemo_tour_test.py FRAMEDEMO SERVER CATALOGUE TOUR
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from dataserver import start_dataserver, stop_dataserver  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from framedemo_vectors_test import read_png  # noqa: E402


def colours(path):
    """Counts of the line colours of the three levels and of white."""
    w, h, rows = read_png(path)
    red = green = blue = white = 0
    for row in rows:
        for x in range(w):
            r, g, b = row[3 * x:3 * x + 3]
            if 100 < r < 180 and g < 60 and b < 60:  # the crude line, not a mark's disc
                red += 1
            elif g > 90 and r < 60 and b < 60:
                green += 1
            elif b > 100 and r < 60 and g < 90:
                blue += 1
            elif r > 200 and g > 200 and b > 200:
                white += 1
    return red, green, blue, white


def main():
    framedemo, server, catalogue, tour = sys.argv[1:5]
    failures = []
    work = tempfile.mkdtemp(prefix="framedemo-tour-")
    try:
        process, port, log = start_dataserver(server, catalogue, work)
        try:
            out = os.path.join(work, "tour")
            os.mkdir(out)
            run = subprocess.run([framedemo, "--server", "qnp://127.0.0.1:" + port, "--base", "/world/tiled.crd",
                                  "--tiles", "--plate", "--size", "800x400",
                                  "--script", tour, "--out", out], capture_output=True, text=True, timeout=280)
        finally:
            stop_dataserver(process)
        if run.returncode != 0:
            failures.append("framedemo ended with %d: %s" % (run.returncode, run.stderr[-1500:]))
        print(re.findall(r"framedemo: tiles.*", run.stderr))
        text = open(log).read()
        for level in (2, 1, 0):
            n = len(re.findall(r"op=Get:binary\tbatch=1\tlevel=%d " % level, text))
            print("level %d: %d point tiles" % (level, n))
            if n == 0:
                failures.append("no point tile of level %d was asked for" % level)
        if 'form=(List "ok" (List ([Get format="binary"]' not in text:
            failures.append("no kind-2 tile body in the log")
        if len(re.findall(r"op=Get:tile\t", text)) == 0:
            failures.append("no QN tile was asked for")
        # Back at 1.5 times the start (step 14) the crude level is drawn.
        first = "step-14-zoom-redraw.png"
        pictures = {name: colours(os.path.join(out, name)) for name in
                    (first, "step-01-zoom-redraw.png", "step-03-zoom-redraw.png")}
        for name, c in pictures.items():
            print("%s: red %d green %d blue %d white %d" % ((name,) + c))
        start, low, fine = (pictures[n] for n in (first, "step-01-zoom-redraw.png", "step-03-zoom-redraw.png"))
        if not start[0] > 1000 or start[1] > 50 or start[2] > 50:
            failures.append("1.5 times the start is not in the crude level's red: %s" % (start,))
        if not low[1] > 1000 or low[2] > 50:
            failures.append("twice closer is not in the low level's green: %s" % (low,))
        if not fine[2] > 1000 or fine[1] > 50:
            failures.append("four times closer is not in the intermediate level's blue: %s" % (fine,))
        if not low[3] > 20:
            failures.append("no city marks twice closer: %s" % (low,))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
