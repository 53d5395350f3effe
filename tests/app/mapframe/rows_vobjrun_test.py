#!/usr/bin/env python3
"""vobjrun's map frame with its layer rows and level indicator
(tools/vobjrun/flame_rows.qn) on a private X server over the stand-in
data server's world: the rows follow the frame's layers, real clicks
(xdotool) on a row's eye and base button become the frame calls the
widget traces, Ctrl+C copies selected row texts to the system clipboard
(read by xclip in another process), and the radar's loading moves the
indicator's gauges.

usage: rows_vobjrun_test.py VOBJRUN DATASERVER CATALOGUE ROWS_QN MAKE_STRIPS
(run under tests/toolkit/qt/under_xvfb.sh)"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from dataserver import start_dataserver, stop_dataserver  # noqa: E402
from xscreen import check, failures, grab, start_vobjrun, summary, xdo  # noqa: E402,F401

# Places on the screen (the window sits at the corner, no window manager).
MAP = (370, 63, 600, 400)          # the map frame's area: x, y, width, height
ROW0_ARC, ROW0_EYE, ROW0_BASE = (23, 345), (47, 347), (67, 347)
ROW0_NAME = (200, 352)
COORDINATE0 = (60, 376)            # row 0's coordinate line, once opened
QUERY_A = (524, 41)                # the button giving the radar a query
GAUGES = (12, 145, 192, 16)        # the indicator's twelve gauges


def shot(name, work):
    path = grab(name, work, "rows")
    return path


def rgb(path, crop):
    x, y, w, h = crop
    data = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8", "rgb:-"],
                          capture_output=True, check=True).stdout
    return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]


def coloured(path):
    """Pixels of the map area that are neither white nor grey."""
    return sum(1 for p in rgb(path, MAP) if not (p[0] == p[1] == p[2]))


def blue(path, crop):
    return sum(1 for p in rgb(path, crop) if p[2] > 150 and p[0] < 100)


def click(point, pause=0.8):
    xdo("mousemove", point[0], point[1])
    time.sleep(0.3)
    xdo("click", 1)
    time.sleep(pause)


def trace(errfile):
    with open(errfile) as f:
        return [l.strip()[len("flame: "):] for l in f if l.startswith("flame: ")]


def rows(errfile):
    """The rows as last traced: [(url, flags)], top first."""
    lines = trace(errfile)
    starts = [i for i, l in enumerate(lines) if re.fullmatch(r"rows \d+", l)]
    if not starts:
        return []
    out = []
    for l in lines[starts[-1] + 1:]:
        m = re.fullmatch(r"row \d+ (\S+) (0x[0-9a-f]+)", l)
        if not m:
            continue
        out.append((m.group(1), int(m.group(2), 16)))
    return out[:int(lines[starts[-1]].split()[1])]


def wait_quiet(errfile, seconds=3, limit=60):
    last, since, start = None, time.time(), time.time()
    while time.time() - start < limit:
        n = len(trace(errfile))
        if n != last:
            last, since = n, time.time()
        elif time.time() - since >= seconds:
            return
        time.sleep(0.3)


def clipboard():
    got = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=10)
    return got.stdout


def main():
    vobjrun, server, catalogue, rows_qn, make_strips = sys.argv[1:6]
    work = tempfile.mkdtemp(prefix="rows-x-")
    data, port, _ = start_dataserver(server, catalogue, work)
    viewer = None
    try:
        subprocess.run([sys.executable, make_strips, work], check=True)
        qn = os.path.join(work, "flame_rows.qn")
        with open(rows_qn) as f, open(qn, "w") as g:
            g.write(f.read().replace("127.0.0.1:4000", "127.0.0.1:" + port))
        viewer, log, err = start_vobjrun(vobjrun, qn, "rows-window", work, "KELDAR_FLAME_TRACE")
        wait_quiet(err)
        world = "qnp://127.0.0.1:%s/world/world.crd" % port
        shown = shot("world", work)
        check(rows(err) == [(world, 0x80)], "one row, the world's layer as base layer: %s" % rows(err))
        shown_colours = coloured(shown)
        check(shown_colours > 3000, "the map shows the world (%d coloured pixels)" % shown_colours)

        # The eye hides the layer: one set-overlay with 0x40, and the map
        # is drawn again without it.
        click(ROW0_EYE, 2.0)
        wait_quiet(err)
        hidden = shot("eye-hidden", work)
        overlays = [l for l in trace(err) if l.startswith("call_wf_set_overlay")]
        check(overlays == ["call_wf_set_overlay(0x40, 0x40)"], "an eye click hides the layer: %s" % overlays)
        check(coloured(hidden) < shown_colours / 20,
              "the map is drawn without it (%d coloured pixels)" % coloured(hidden))
        click(ROW0_EYE, 2.0)
        wait_quiet(err)
        again = shot("eye-shown", work)
        overlays = [l for l in trace(err) if l.startswith("call_wf_set_overlay")]
        check(overlays[1:] == ["call_wf_set_overlay(0x0, 0x40)"] and coloured(again) > shown_colours / 2,
              "a second click shows it again (%s, %d coloured pixels)" % (overlays[1:], coloured(again)))

        # The base button takes the base lock, and gives it back.
        click(ROW0_BASE, 1.5)
        overlays = [l for l in trace(err) if l.startswith("call_wf_set_overlay")]
        check(overlays[2:] == ["call_wf_set_overlay(0x100, 0x100)"] and rows(err) == [(world, 0x180)],
              "a base click takes the lock: %s %s" % (overlays[2:], rows(err)))
        shot("base-locked", work)
        click(ROW0_BASE, 1.5)
        overlays = [l for l in trace(err) if l.startswith("call_wf_set_overlay")]
        check(overlays[3:] == ["call_wf_set_overlay(0x0, 0x100)"] and rows(err) == [(world, 0x80)],
              "a second base click lets it go: %s %s" % (overlays[3:], rows(err)))

        # Copy: the first click on the list takes the focus, the second
        # selects the name; Ctrl+C puts it on the system clipboard.
        click(ROW0_NAME)
        click(ROW0_NAME)
        xdo("key", "ctrl+c")
        time.sleep(1.0)
        got = clipboard()
        check(got == world + "\n", "Ctrl+C copies the selected name: %r" % got)
        # The arc opens the coordinate line; selecting it moves the
        # selection there.
        click(ROW0_ARC)
        shot("coordinate-open", work)
        click(COORDINATE0)
        xdo("key", "ctrl+c")
        time.sleep(1.0)
        got = clipboard()
        check(got == "Coordinate\n", "Ctrl+C copies the selected coordinate text: %r" % got)
        shot("copied", work)

        # A query thread makes the radar load: the gauges move while it
        # loads and settle after.
        before = len([l for l in trace(err) if l.startswith("gauges")])
        click(QUERY_A, 0.05)
        # A loaded machine may paint a short load late or not at all, so a
        # few screenshots are taken while the trace shows the load.
        mids = []
        for _ in range(60):
            g = [l for l in trace(err) if l.startswith("gauges")][before:]
            if any(l != "gauges" + " 0" * 12 for l in g):
                mids.append(shot("mid-load-%d" % len(mids), work))
                if len(mids) == 5:
                    break
                continue
            time.sleep(0.05)
        check(mids != [], "the radar's loading reports non-zero gauges: %s" % g[:4])
        wait_quiet(err)
        after = shot("after-load", work)
        g = [l for l in trace(err) if l.startswith("gauges")][before:]
        print("gauge reports:", g)
        check(g != [] and g[-1] == "gauges" + " 0" * 12, "after the load the gauges are back at 0")
        if mids:
            counts = [blue(m, GAUGES) for m in mids]
            what = "a mid-load screenshot's gauges differ from the settled ones (%s and %d blue pixels)" % (
                counts, blue(after, GAUGES))
            differ = any(c != blue(after, GAUGES) for c in counts)
            if os.environ.get("KELDAR_ROWS_X_SANITIZED") and not differ:
                print("note " + what + ": not seen in the sanitizer build, whose loads may end before a paint")
            else:
                check(differ, what)
    finally:
        if viewer is not None:
            viewer.terminate()
            viewer.wait()
        stop_dataserver(data)
        shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
