"""The tiled world layers beside the plain shoreline vector: the frame
demo runs the 20-step tour twice in one process (back to the first view
between the laps), over /world/tiled.crd
(the coast pyramid and the tiled cities, loaded tile by tile) and over
/world/plain.crd (the plain low shoreline and cities vectors, loaded
whole before the tour), alternating, several runs, against one warm stand-in data server
(a first tiled run warms it and is not counted); each run is a fresh
process, so the client starts with nothing.

Per step the demo reports its first and last redraw after the gesture
(--step-times) and, for the tiled layers, when the first tiles of the new
view were drawn: the first redraw composed after the step's first tile
reply reached the resource, and the pyramid level it drew. The first
lap's figure is the one of a client that holds no tile yet; the second
lap's last redraw is a complete view whose tiles have arrived, compared
with the plain side's (the low shoreline and the same cities as plain
vectors) on the steps where the pyramid draws the low shoreline too.
Aims: the median complete view of the tiled layers there within 1.5
times the plain one's, and the median first tiles drawn within 100 ms of
the view change over the steps that asked for tiles. Exit 1 when an aim
is missed.

  bench_tiles.py FRAMEDEMO SERVER CATALOGUE TOUR [RUNS]
"""
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from dataserver import start_dataserver, stop_dataserver  # noqa: E402


def run_demo(framedemo, port, base, flag, tour, out):
    """(per-step (first, last) ms, cpu seconds of the process)."""
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    run = subprocess.run([framedemo, "--server", "qnp://127.0.0.1:" + port, "--base", base, flag, "--plate",
                          "--size", "800x400", "--script", tour, "--step-times", "--out", out],
                         capture_output=True, text=True, timeout=900,
                         env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if run.returncode != 0:
        raise RuntimeError("framedemo %s ended with %d: %s" % (base, run.returncode, run.stderr[-800:]))
    # (first redraw, last redraw, first tiles, requests, pyramid level);
    # the plain vectors have no tiles.
    steps = []
    for line in re.findall(r"step-time \d+: .*", run.stdout):
        first = re.search(r"first redraw (-?[\d.]+) ms", line)
        last = re.search(r"last redraw (-?[\d.]+) ms", line)
        tiles = re.search(r"first tiles (-?[\d.]+) ms \((\d+) requests\)", line)
        if not first or not last:
            raise RuntimeError("framedemo %s: a step time without its redraws: %s" % (base, line))
        level = re.search(r"pyramid level (\S+)", line)
        steps.append((float(first.group(1)), float(last.group(1)),
                      float(tiles.group(1)) if tiles else float(first.group(1)), int(tiles.group(2)) if tiles else 0,
                      level.group(1) if level else "-"))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return steps, cpu


def main():
    framedemo, server, catalogue, tour = sys.argv[1:5]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    work = tempfile.mkdtemp(prefix="bench-tiles-")
    try:
        with open(tour) as source:
            lines = [l for l in source if l.strip() and not l.startswith("#")]
        steps_per_lap = len(lines)
        # Between the laps the view goes back to where the tour began (the
        # plate's whole world, 800 cells over 360 degrees): the second lap
        # shows the first lap's views again, every tile held, at the same
        # pyramid levels.
        twice = {}
        for base in ("/world/tiled.crd", "/world/plain.crd"):
            twice[base] = os.path.join(work, "tour-twice-%s.txt" % base.split("/")[-1])
            with open(twice[base], "w") as out:
                out.writelines(lines + ["goto %s 0 0 0 %.7f\n" % (base, 800.0 / 360.0)] + lines)
        process, port, _ = start_dataserver(server, catalogue, work)
        try:
            out = os.path.join(work, "out")
            run_demo(framedemo, port, "/world/tiled.crd", "--tiles", twice["/world/tiled.crd"], out)  # warms the server
            figures = {"tiled": [], "plain": []}
            for i in range(runs):
                order = [("tiled", "/world/tiled.crd", "--tiles"), ("plain", "/world/plain.crd", "--vectors")]
                if i % 2 == 1:
                    order.reverse()
                for name, base, flag in order:
                    steps, cpu = run_demo(framedemo, port, base, flag, twice[base], out)
                    if len(steps) != 2 * steps_per_lap + 1:
                        raise RuntimeError("%s: %d step times, not %d" % (name, len(steps), 2 * steps_per_lap + 1))
                    figures[name].append((steps, cpu))
        finally:
            stop_dataserver(process)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def lap(steps, second):
        return steps[steps_per_lap + 1:] if second else steps[:steps_per_lap]

    def summary(values):
        return "median %.1f (%.1f .. %.1f)" % (statistics.median(values), min(values), max(values))

    print("bench_tiles: %d runs of each side, %d steps a lap, alternating (figures from a loaded machine)" %
          (runs, steps_per_lap))
    medians = {}
    for name in ("tiled", "plain"):
        complete = [s[1] for steps, _ in figures[name] for s in lap(steps, True) if s[1] >= 0]
        first = [s[0] for steps, _ in figures[name] for s in lap(steps, False) if s[0] >= 0]
        arrival = [s[1] for steps, _ in figures[name] for s in lap(steps, False) if s[1] >= 0]
        cpu = [c for _, c in figures[name]]
        medians[name] = statistics.median(complete)
        print("  %s: complete view (second lap) ms %s; first redraw (first lap) ms %s; last redraw with loading "
              "(first lap) ms %s; process cpu s %s" % (name, summary(complete), summary(first), summary(arrival),
                                                     summary(cpu)))
    # First tiles drawn: over the first lap's steps that asked for tiles
    # (the others drew from tiles held); one whose tiles never showed
    # counts as missed.
    asked = [s[2] for steps, _ in figures["tiled"] for s in lap(steps, False) if s[3] > 0]
    missed = sum(1 for t in asked if t < 0)
    first = statistics.median([t if t >= 0 else float("inf") for t in asked]) if asked else float("inf")
    print("  tiled: first tiles drawn (first lap, %d steps that asked for tiles) ms %s; %d whose tiles never showed"
          % (len(asked), summary([t for t in asked if t >= 0]) if len(asked) > missed else "none", missed))
    # Like with like: both sides draw the cities, but the pyramid draws its
    # crude, low or intermediate shoreline by the view's resolution where
    # the plain side always draws the low one. The aim is taken over the
    # steps whose pyramid level is the low shoreline's (1), the same step
    # of the other side beside it; all steps are shown too.
    low = sorted({i for steps, _ in figures["tiled"] for i, s in enumerate(lap(steps, True)) if s[4] == "1"})
    def complete_at(name, indices):
        return [lap(steps, True)[i][1] for steps, _ in figures[name] for i in indices if lap(steps, True)[i][1] >= 0]
    same = {name: complete_at(name, low) for name in ("tiled", "plain")}
    ratio_all = medians["tiled"] / medians["plain"] if medians["plain"] > 0 else float("inf")
    ratio = (statistics.median(same["tiled"]) / statistics.median(same["plain"])
             if same["tiled"] and same["plain"] else float("inf"))
    levels = [s[4] for s in lap(figures["tiled"][0][0], True)]
    print("  pyramid level per step (second lap): %s" % " ".join(levels))
    # Per step: which steps miss the aim, and whether they still waited
    # for tiles (requests in the second lap) or only drew.
    print("  per step (second lap): level, complete view tiled ms, plain ms, tiled / plain, tile requests")
    for i in range(steps_per_lap):
        tiled = [lap(steps, True)[i][1] for steps, _ in figures["tiled"] if lap(steps, True)[i][1] >= 0]
        plain = [lap(steps, True)[i][1] for steps, _ in figures["plain"] if lap(steps, True)[i][1] >= 0]
        asked = [lap(steps, True)[i][3] for steps, _ in figures["tiled"]]
        if not tiled or not plain:
            print("    step %2d: level %s, no complete view" % (i + 1, levels[i]))
            continue
        print("    step %2d: level %s, tiled %s, plain %s, %.2f, requests %s" %
              (i + 1, levels[i], summary(tiled), summary(plain), statistics.median(tiled) / statistics.median(plain),
               "/".join(str(a) for a in asked)))
    print("  complete view, the %d steps drawing the low shoreline: tiled ms %s, plain ms %s" %
          (len(low), summary(same["tiled"]) if same["tiled"] else "none", summary(same["plain"]) if same["plain"]
           else "none"))
    print("  complete view tiled / plain: %.2f on the low shoreline's steps (aim at most 1.5), %.2f over all steps; "
          "first tiles drawn %.1f ms (aim at most 100)" % (ratio, ratio_all, first))
    return 0 if ratio <= 1.5 and first <= 100 else 1


if __name__ == "__main__":
    sys.exit(main())
