#!/usr/bin/env python3
"""vobjrun's query-thread list (tools/vobjrun/query.qn) beside a map frame
over the stand-in data server, on a private X server with real keys and
clicks (xdotool) and the system clipboard read and set by xclip in other
processes. The list traces its rows and frame commands on standard error
(KELDAR_QIND_TRACE); screenshots go to grabs/.

usage: query_vobjrun_test.py VOBJRUN DATASERVER CATALOGUE QUERY_QN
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

GREEN, RED = (0, 192, 0), (192, 0, 0)
CYAN, MAGENTA, YELLOW = (0, 255, 255), (255, 0, 255), (255, 255, 0)


def shot(name, work):
    path = grab(name, work, "query")
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    width = int(subprocess.run(["identify", "-format", "%w", path], capture_output=True, text=True,
                               check=True).stdout)
    return data, width


def near(line, x, colour):
    return all(abs(line[3 * x + i] - colour[i]) <= 24 for i in range(3))


def boxes(screen, colour, least=12):
    """Solid squares of the colour at least `least` pixels wide and high
    (an eye, a button's coloured edge), top to bottom: runs of
    consecutive pixels on each line, joined where they overlap the run
    of the line above."""
    data, width = screen
    height = len(data) // (3 * width)
    found = []  # [x0, y0, x1, y1]
    open_boxes = []
    for y in range(height):
        line = data[y * width * 3:(y + 1) * width * 3]
        runs, x = [], 0
        while x < width:
            if near(line, x, colour):
                x0 = x
                while x < width and near(line, x, colour):
                    x += 1
                if x - x0 >= least:
                    runs.append((x0, x - 1))
            else:
                x += 1
        still = []
        for r in runs:
            joined = next((b for b in open_boxes if b[0] <= r[1] and r[0] <= b[2]), None)
            if joined:
                joined[0], joined[2], joined[3] = min(joined[0], r[0]), max(joined[2], r[1]), y
                still.append(joined)
            else:
                b = [r[0], y, r[1], y]
                found.append(b)
                still.append(b)
        open_boxes = still
    return [tuple(b) for b in found if b[3] - b[1] + 1 >= least]


def centre(box):
    return ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)


def click(x, y):
    xdo("mousemove", x, y)
    time.sleep(0.2)
    xdo("click", 1)
    time.sleep(0.8)


def key(name):
    xdo("key", name)
    time.sleep(0.8)


def trace(err):
    with open(err) as f:
        return [l.strip()[len("qind: "):] for l in f if l.startswith("qind: ")]


def rows_made(lines):
    return [l for l in lines if re.match(r"row \d+ active", l)]


def xclip_out():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                          timeout=10).stdout


def xclip_in(text):
    subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=text, text=True, timeout=10, check=True)


def wait_for(err, pattern, limit=30):
    start = time.time()
    while time.time() - start < limit:
        if any(re.search(pattern, l) for l in trace(err)):
            return True
        time.sleep(0.3)
    return False


def main():
    vobjrun, server, catalogue, query_qn = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="query-x-")
    data, port, _ = start_dataserver(server, catalogue, work)
    viewer = None
    try:
        qn = os.path.join(work, "query.qn")
        with open(query_qn) as f, open(qn, "w") as g:
            g.write(f.read().replace("127.0.0.1:4000", "127.0.0.1:" + port))
        # The toolkit reads JPEG pictures: solid blocks on the coder's
        # 16-pixel grid keep their colours closely.
        subprocess.run(["convert", "-size", "16x16", "xc:#00C000", "-size", "16x16", "xc:#C00000", "+append",
                        "-quality", "100", "-sampling-factor", "1x1", os.path.join(work, "eye.jpg")], check=True)
        viewer, log, err = start_vobjrun(vobjrun, qn, "query-window", work, "KELDAR_QIND_TRACE")
        check(wait_for(err, r"^row \d+ active 1 URL : \|World\|qnp://127\.0\.0\.1:%s/world/world\.crd\|$" % port),
              "the radar's thread has its row: %s" % rows_made(trace(err)))
        time.sleep(3)
        screen = shot("radar-thread", work)
        eyes = boxes(screen, GREEN)
        check(len(eyes) == 1, "one shown eye on the screen: %s" % eyes)
        if rows_made(trace(err)) == []:
            return 1
        first_id = int(rows_made(trace(err))[0].split()[1])

        # New: the handler adds a property query without period through
        # the list; the row comes when the radar reports it.
        new_button = boxes(screen, CYAN)
        check(new_button != [], "the New button is found")
        before = len(trace(err))
        click(*centre(new_button[0]))
        check(wait_for(err, r"^row \d+ active 1 PROPERTY : \|Towns\|towns\|\*\|$"),
              "New gives a row with subtitle '*': %s" % trace(err)[before:])
        after = trace(err)[before:]
        inserts = [i for i, l in enumerate(after) if l == "frame insert 0"]
        made = [i for i, l in enumerate(after) if l.startswith("row ") and "Towns" in l]
        check(inserts != [] and made != [] and inserts[0] < made[0],
              "the insert without id went to the radar before the row came: %s" % after)
        check("enabled 0" in after, "New disables the list (and its buttons)")
        towns_id = int(after[made[0]].split()[1]) if made else -1
        check(towns_id not in (0, first_id), "the row has the radar's new id %d" % towns_id)
        time.sleep(1.5)
        screen = shot("after-new", work)
        eyes = boxes(screen, GREEN)
        check(len(eyes) == 2, "two shown eyes: %s" % eyes)

        # The eye of the top row (the new one): a mask-1 set to the radar,
        # picture 1 shown, the texts unchanged (no row rebuilt).
        if eyes:
            before = len(trace(err))
            click(*centre(eyes[0]))
            time.sleep(1.0)
            after = trace(err)[before:]
            check("frame set %d mask 1 flags 0" % towns_id in after, "the eye sends a mask-1 set: %s" % after)
            check(rows_made(after) == [], "the row's texts stay")
            screen = shot("eye-off", work)
            check(len(boxes(screen, RED)) == 1 and len(boxes(screen, GREEN)) == 1,
                  "the clicked eye shows picture 1")

        # Select the World row (below) and copy it with Ctrl+C.
        if len(eyes) == 2:
            wx, wy = centre(eyes[1])
            click(wx + 90, wy)
            bits = [l for l in trace(err) if l.startswith("edit bits")]
            if not bits or int(bits[-1].split()[-1], 16) & 0x8 == 0:
                click(wx + 90, wy)
                bits = [l for l in trace(err) if l.startswith("edit bits")]
            check(bits != [] and int(bits[-1].split()[-1], 16) & 0x2c == 0x2c,
                  "a selected row enables cut, copy and clear: %s" % bits[-1:])
            key("ctrl+c")
            text = xclip_out()
            check('id="0"' in text and "world.crd" in text and 'id="%d"' % first_id not in text,
                  "Ctrl+C puts the query form with id 0 on the clipboard: %r" % text)
            # Pasting what the radar holds adds nothing there (the radar
            # keeps one thread per content); after a cut the paste is new.
            before = len(trace(err))
            key("ctrl+x")
            after = trace(err)[before:]
            check("row delete %d" % first_id in after and "frame delete %d" % first_id in after,
                  "Ctrl+X deletes the row in the list and the radar: %s" % after)
            before = len(trace(err))
            key("ctrl+v")
            time.sleep(1.0)
            after = trace(err)[before:]
            pasted = [int(l.split()[1]) for l in rows_made(after)]
            check(after.count("frame insert 0") == 1 and len(pasted) == 1 and pasted[0] not in (0, first_id),
                  "Ctrl+V adds the thread with a new id: %s" % pasted)
            before = len(trace(err))
            key("ctrl+v")
            time.sleep(1.0)
            after = trace(err)[before:]
            check(after.count("frame insert 0") == 1,
                  "a second Ctrl+V asks the radar for another new thread: %s" % after)
            print("second paste, rows reported by the radar:", rows_made(after))
            screen = shot("pasted", work)
            check(len(boxes(screen, GREEN)) + len(boxes(screen, RED)) >= 1, "the rows are shown")

            # Text that reads as a value but not as a query.
            xclip_in("(a b c)")
            click(wx + 90, wy)
            bits = [l for l in trace(err) if l.startswith("edit bits")]
            check(bits != [] and int(bits[-1].split()[-1], 16) & 0x10 == 0,
                  "xclip's (a b c) leaves paste disabled: %s" % bits[-1:])
            before = len(trace(err))
            key("ctrl+v")
            check(rows_made(trace(err)[before:]) == [], "and Ctrl+V adds nothing")

        # "Delete selected": qind.qthDelete with qind.qthFocused.
        screen = shot("before-delete", work)
        focused_rows = [l for l in trace(err)]
        magenta = boxes(screen, MAGENTA)
        check(magenta != [], "the Delete selected button is found")
        if magenta and len(eyes) == 2:
            wx, wy = centre(eyes[1])
            bits = [l for l in trace(err) if l.startswith("edit bits")]
            if not bits or int(bits[-1].split()[-1], 16) & 0x8 == 0:
                click(wx + 90, wy)
            before = len(trace(err))
            click(*centre(magenta[0]))
            time.sleep(1.0)
            after = trace(err)[before:]
            deleted = [l for l in after if l.startswith("row delete")]
            check(len(deleted) == 1 and "frame delete %s" % deleted[0].split()[-1] in after,
                  "qthDelete with qthFocused deletes the selected row: %s" % after)
            shot("deleted-selected", work)

        # A second frame: the list empties without telling the first radar.
        yellow = boxes(shot("before-second", work), YELLOW)
        check(yellow != [], "the Second frame button is found")
        if yellow:
            before = len(trace(err))
            click(*centre(yellow[0]))
            time.sleep(1.0)
            after = trace(err)[before:]
            check([l for l in after if l.startswith("row delete")] != [] and
                  [l for l in after if l.startswith("frame")] == [],
                  "a second frame empties the list without frame commands: %s" % after)
            screen = shot("second-frame", work)
            check(boxes(screen, GREEN) == [] and boxes(screen, RED) == [],
                  "no row is left on the screen: %s %s" % (boxes(screen, GREEN), boxes(screen, RED)))
    finally:
        if viewer is not None:
            viewer.terminate()
            viewer.wait()
        if failures:
            for name in ("log", "err"):
                path = os.path.join(work, name)
                if os.path.exists(path):
                    print("---- vobjrun " + name)
                    print("".join(open(path).readlines()[-25:]))
        stop_dataserver(data)
        shutil.rmtree(work, ignore_errors=True)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
