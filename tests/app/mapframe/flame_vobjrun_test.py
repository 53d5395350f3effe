#!/usr/bin/env python3
"""vobjrun's map-frame window (tools/vobjrun/flame.qn) on a private X
server, in local mode over the stand-in data server's world: the picture
equals framedemo's of the same view, and real pointer input (xdotool)
becomes the frame calls the widget traces on standard error. Then the
Japan plane (PLANE_QN), a flat base: the mid-drag preview of a grab is
the picture shifted with the border average in the gap, and a pointer
resting over Japan brings one line from the QN information handler.

usage: flame_vobjrun_test.py VOBJRUN FRAMEDEMO DATASERVER CATALOGUE FLAME_QN PLANE_QN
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
from xscreen import check, failures, grab, summary, xdo  # noqa: E402,F401

W, H = 600, 400


def rgb(path, crop=None):
    """The picture's bytes, three a pixel, and its width."""
    args = ["convert", path]
    if crop:
        args += ["-crop", "%dx%d+%d+%d" % crop, "+repage"]
    data = subprocess.run(args + ["-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    width = crop[0] if crop else int(subprocess.run(["identify", "-format", "%w", path], capture_output=True,
                                                      text=True, check=True).stdout)
    return data, width


def pixel(data, width, x, y):
    i = (y * width + x) * 3
    return data[i], data[i + 1], data[i + 2]


def shot(name, work):
    path = grab(name, work, "flame")
    return path


def find_area(screen, swidth, demo, dwidth):
    """Where framedemo's picture lies on the screen: the offset at which
    most of its coloured pixels match."""
    coloured = [(x, y) for y in range(0, H, 7) for x in range(0, W, 7) if pixel(demo, dwidth, x, y) != (0, 0, 0)]
    best, where = -1, None
    for oy in range(0, 120):
        for ox in range(0, 60):
            hits = sum(1 for (x, y) in coloured[::5] if pixel(screen, swidth, ox + x, oy + y) == pixel(demo, dwidth, x, y))
            if hits > best:
                best, where = hits, (ox, oy)
    return where


def trace(errfile):
    with open(errfile) as f:
        return [l.strip()[len("flame: "):] for l in f if l.startswith("flame: ")]


def calls(errfile, head):
    return [l for l in trace(errfile) if l.startswith(head)]


def wait_quiet(errfile, seconds=4, limit=60):
    """Until the frame's redraws stop for a few seconds."""
    last, since = None, time.time()
    start = time.time()
    while time.time() - start < limit:
        n = len(trace(errfile))
        if n != last:
            last, since = n, time.time()
        elif time.time() - since >= seconds:
            return
        time.sleep(0.5)


def start_viewer(vobjrun, template, port, work, name):
    """vobjrun on a copy of TEMPLATE that names the server's port: the
    process and its standard output and error files, once shown."""
    qn = os.path.join(work, name + ".qn")
    with open(template) as f, open(qn, "w") as g:
        g.write(f.read().replace("127.0.0.1:4000", "127.0.0.1:" + port))
    log, err = os.path.join(work, name + ".log"), os.path.join(work, name + ".err")
    env = dict(os.environ, KELDAR_FLAME_TRACE="1")
    viewer = subprocess.Popen([vobjrun, qn, "flame-window"], stdout=open(log, "w"), stderr=open(err, "w"),
                              env=env, cwd=work)
    for _ in range(150):
        if "window shown" in open(log).read():
            break
        time.sleep(0.1)
    check("window shown" in open(log).read(), "the %s window is shown" % name)
    return viewer, log, err


def border_average(data, width, height):
    """The widget's gap colour: each channel's mean over the top and bottom
    rows and the left and right columns (corners counted twice)."""
    sums, n = [0, 0, 0], 0
    points = [(x, y) for x in range(width) for y in (0, height - 1)] + \
             [(x, y) for y in range(height) for x in (0, width - 1)]
    for x, y in points:
        p = pixel(data, width, x, y)
        for c in range(3):
            sums[c] += p[c]
        n += 1
    return tuple(v // n for v in sums)


def handler_lines(log):
    return [l for l in open(log).read().splitlines() if l.startswith("vobj_callback_glue") and "information" in l]


def plane_part(vobjrun, plane_qn, port, work, ox, oy):
    """The Japan plane: a resting pointer over Japan, then a grab drag
    held at (+10, +5)."""
    xdo("mousemove", 1000, 740)  # off the window, so that nothing rests on it early
    viewer, log, err = start_viewer(vobjrun, plane_qn, port, work, "plane")
    try:
        wait_quiet(err)
        cx, cy = ox + 300, oy + 200  # central Honshu
        before, _ = rgb(shot("plane", work), (W, H, ox, oy))
        land = pixel(before, W, 300, 200)
        check(land not in ((255, 255, 255), (0, 0, 0)), "the plane's picture shows land at its centre: %s" % (land,))

        xdo("mousemove", cx, cy)
        time.sleep(3.0)
        resting = [l for l in calls(err, "call_wf_click") if l.endswith("resting")]
        check(resting == ["call_wf_click(300, 200) resting"], "the pointer resting over Japan asks once: %s" % resting)
        lines = handler_lines(log)
        print("information handler lines:", lines)
        check(len(lines) == 1 and '"Japan"' in lines[0] and '"JPN"' in lines[0],
              "one line from the information handler, naming Japan")

        still, _ = rgb(shot("plane-before-drag", work), (W, H, ox, oy))
        xdo("mousedown", 1)
        time.sleep(0.2)
        for i in range(1, 11):
            xdo("mousemove", cx + i, cy + (i + 1) // 2)
            time.sleep(0.03)
        time.sleep(0.8)
        mid, _ = rgb(shot("plane-mid-drag", work), (W, H, ox, oy))
        fill = border_average(still, W, H)
        shifted = gap = wrong = 0
        for y in range(H):
            for x in range(W):
                want = pixel(still, W, x - 10, y - 5) if x >= 10 and y >= 5 else fill
                if x >= 10 and y >= 5:
                    shifted += 1
                else:
                    gap += 1
                wrong += pixel(mid, W, x, y) != want
        check(mid != still and wrong == 0,
              "mid-drag the picture is shifted by (+10, +5) with the border average %s in the gap "
              "(%d shifted and %d gap pixels, %d differ)" % (fill, shifted, gap, wrong))
        check(calls(err, "call_wf_move") == [], "nothing is committed while the button is held")
        xdo("mouseup", 1)
        time.sleep(1.5)
        check(calls(err, "call_wf_move") == ["call_wf_move(300, 200, 310, 205)"],
              "the release makes one call_wf_move(300, 200, 310, 205): %s" % calls(err, "call_wf_move"))
        wait_quiet(err)
        shot("plane-committed", work)
    finally:
        viewer.terminate()
        viewer.wait()


def main():
    vobjrun, framedemo, server, catalogue, flame_qn, plane_qn = sys.argv[1:7]
    work = tempfile.mkdtemp(prefix="flame-x-")
    data, port, _ = start_dataserver(server, catalogue, work)
    viewer = None
    try:
        out = os.path.join(work, "demo")
        os.mkdir(out)
        demo_run = subprocess.run([framedemo, "--server", "qnp://127.0.0.1:" + port, "--base", "/world/world.crd",
                                   "--vectors", "--size", "%dx%d" % (W, H), "--centre", "0,0", "--resolution",
                                   "1.6666666", "--out", out], capture_output=True, text=True, timeout=300)
        check(demo_run.returncode == 0, "framedemo drew the world")
        viewer, log, err = start_viewer(vobjrun, flame_qn, port, work, "world")
        wait_quiet(err)

        # The world as framedemo drew it: equal pixels where it has
        # colour; where it has none (black there) the widget shows white.
        screen_path = shot("world", work)
        screen, sw = rgb(screen_path)
        demo, dw = rgb(os.path.join(out, "frame.png"))
        ox, oy = find_area(screen, sw, demo, dw)
        print("frame area at", ox, oy)
        differ = coloured = 0
        for y in range(H):
            for x in range(W):
                d = pixel(demo, dw, x, y)
                s = pixel(screen, sw, ox + x, oy + y)
                if d == (0, 0, 0):
                    differ += s != (255, 255, 255)
                else:
                    coloured += 1
                    differ += s != d
        check(coloured > 5000 and differ == 0,
              "the screen equals framedemo's picture (%d coloured pixels, %d differ)" % (coloured, differ))

        cx, cy = ox + 300, oy + 200  # the area's point (300, 200) on the screen
        # A grab drag of (+10, +5): a preview while held, one move on release.
        before = len(trace(err))
        xdo("mousemove", cx, cy)
        time.sleep(0.3)
        xdo("mousedown", 1)
        time.sleep(0.2)
        for i in range(1, 11):
            xdo("mousemove", cx + i, cy + (i + 1) // 2)
            time.sleep(0.03)
        time.sleep(0.8)
        mid, _ = rgb(shot("grab-mid-drag", work), (W, H, ox, oy))
        still, _ = rgb(screen_path, (W, H, ox, oy))
        check(mid != still, "the mid-drag picture is the preview, not the old picture")
        check(calls(err, "call_wf_move") == [], "nothing is committed while the button is held")
        xdo("mouseup", 1)
        time.sleep(1.5)
        check(calls(err, "call_wf_move") == ["call_wf_move(300, 200, 310, 205)"],
              "the release makes one call_wf_move(300, 200, 310, 205): %s" % calls(err, "call_wf_move"))
        check(calls(err, "call_wf_click") == [], "a drag is no click")
        wait_quiet(err)
        after = [l for l in trace(err)[before:] if l.startswith("redraw ")]
        moved, _ = rgb(shot("grab-committed", work), (W, H, ox, oy))
        check(after != [] and moved != still, "the committed picture follows the move (%d redraws)" % len(after))

        # A press and release without a move is one click.
        xdo("mousemove", cx - 50, cy - 40)
        time.sleep(0.3)
        xdo("click", 1)
        time.sleep(1.0)
        check(calls(err, "call_wf_click(250, 160)") == ["call_wf_click(250, 160)"],
              "press and release make one click: %s" % calls(err, "call_wf_click"))

        # Two zoom-in clicks within a second: one zoom by 1.69.
        wait_quiet(err, 2)
        zx, zy = 85, 23  # the "Zoom in" button, counted from the window's corner
        xdo("mousemove", zx, zy)
        time.sleep(0.3)
        xdo("click", 1)
        time.sleep(0.3)
        xdo("click", 1)
        time.sleep(2.5)
        zooms = calls(err, "call_wf_zoom")
        check(zooms == ["call_wf_zoom(1.6900)"], "two zoom clicks make one call_wf_zoom(1.69): %s" % zooms)
        wait_quiet(err)
        shot("zoomed", work)

        # Rotate mode: a drag makes one rotate, and zoom buttons do nothing.
        xdo("mousemove", 512, 23)  # the "Rotate" radio button
        time.sleep(0.3)
        xdo("click", 1)
        time.sleep(0.8)
        xdo("mousemove", cx + 100, cy)
        time.sleep(0.3)
        xdo("mousedown", 1)
        for i in range(1, 21):
            xdo("mousemove", cx + 100, cy + 3 * i)
            time.sleep(0.03)
        time.sleep(0.5)
        xdo("mouseup", 1)
        time.sleep(1.5)
        rotates = calls(err, "call_wf_rotate")
        check(len(rotates) == 1 and rotates[0].startswith("call_wf_rotate(400, 200, 400, 2"),
              "a rotate-mode drag makes one rotate: %s" % rotates)
        xdo("mousemove", zx, zy)
        time.sleep(0.3)
        xdo("click", 1)
        time.sleep(2.5)
        check(calls(err, "call_wf_zoom") == zooms, "the zoom buttons do nothing in rotate mode")
        wait_quiet(err)
        shot("rotated", work)

        # A pointer resting a second asks once for the information there.
        rests = len(calls(err, "call_wf_click"))
        xdo("mousemove", cx - 20, cy + 10)
        time.sleep(3.0)
        resting = [l for l in calls(err, "call_wf_click") if l.endswith("resting")]
        check(len(resting) == 1 and resting[0] == "call_wf_click(280, 210) resting",
              "a resting pointer makes one information request: %s" % resting)
        check(len(calls(err, "call_wf_click")) == rests + 1, "and no other click")
        information = [l for l in open(log).read().splitlines() if "information" in l]
        print("information handler lines:", information)

        # A resize of the window: the frame gets the area's new size and a
        # full redraw.
        wid = subprocess.run(["xdotool", "search", "--name", "^vobj flame$"], capture_output=True,
                             text=True).stdout.split()
        check(wid != [], "the window is found")
        if wid:
            xdo("windowsize", wid[0], 700, 520)
            time.sleep(2.0)
            sizes = calls(err, "call_wf_set_status")
            redraws = calls(err, "call_wf_redraw")
            check(sizes != [] and redraws != [] and redraws[-1].startswith("call_wf_redraw(0, 0, " +
                                                                           sizes[-1][len("call_wf_set_status("):-1]),
                  "a resize gives wf_set_status(w, h) and a full redraw: %s %s" % (sizes, redraws[-1:]))
            wait_quiet(err)
            shot("resized", work)
        viewer.terminate()
        viewer.wait()
        viewer = None
        plane_part(vobjrun, plane_qn, port, work, ox, oy)
    finally:
        if viewer is not None:
            viewer.terminate()
            viewer.wait()
        stop_dataserver(data)
        shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
