"""The tiled world layers beside the plain shoreline vector: the frame
demo runs the 20-step tour twice in one process, over /world/tiled.crd
(the coast pyramid and the tiled cities, loaded tile by tile) and over
/world/plain.crd (the plain low shoreline vector, loaded whole before the
tour), alternating, several runs, against one warm stand-in data server
(a first tiled run warms it and is not counted); each run is a fresh
process, so the client starts with nothing.

Per step the demo reports its first and last redraw after the gesture
(--step-times). The first lap's first redraw is when the first tiles of
the new view are drawn; the second lap's last redraw is a complete view
whose tiles have arrived, compared with the plain vector's. Aims: the
median complete view of the tiled layers within 1.5 times the plain
one's, and the median first redraw within 100 ms. Exit 1 when an aim is
missed.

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
    steps = [(float(a), float(b)) for a, b in
             re.findall(r"step-time \d+: first redraw (-?[\d.]+) ms, last redraw (-?[\d.]+) ms", run.stdout)]
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return steps, cpu


def main():
    framedemo, server, catalogue, tour = sys.argv[1:5]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    work = tempfile.mkdtemp(prefix="bench-tiles-")
    try:
        twice = os.path.join(work, "tour-twice.txt")
        steps_per_lap = 0
        with open(tour) as source:
            lines = [l for l in source if l.strip() and not l.startswith("#")]
        steps_per_lap = len(lines)
        with open(twice, "w") as out:
            out.writelines(lines + lines)
        process, port, _ = start_dataserver(server, catalogue, work)
        try:
            out = os.path.join(work, "out")
            run_demo(framedemo, port, "/world/tiled.crd", "--tiles", twice, out)  # warms the server
            figures = {"tiled": [], "plain": []}
            for i in range(runs):
                order = [("tiled", "/world/tiled.crd", "--tiles"), ("plain", "/world/plain.crd", "--vectors")]
                if i % 2 == 1:
                    order.reverse()
                for name, base, flag in order:
                    steps, cpu = run_demo(framedemo, port, base, flag, twice, out)
                    if len(steps) != 2 * steps_per_lap:
                        raise RuntimeError("%s: %d step times, not %d" % (name, len(steps), 2 * steps_per_lap))
                    figures[name].append((steps, cpu))
        finally:
            stop_dataserver(process)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def lap(steps, second):
        return steps[steps_per_lap:] if second else steps[:steps_per_lap]

    def summary(values):
        return "median %.1f (%.1f .. %.1f)" % (statistics.median(values), min(values), max(values))

    print("bench_tiles: %d runs of each side, %d steps a lap, alternating (figures from a loaded machine)" %
          (runs, steps_per_lap))
    medians = {}
    for name in ("tiled", "plain"):
        complete = [b for steps, _ in figures[name] for _, b in lap(steps, True) if b >= 0]
        first = [a for steps, _ in figures[name] for a, _ in lap(steps, False) if a >= 0]
        arrival = [b for steps, _ in figures[name] for _, b in lap(steps, False) if b >= 0]
        cpu = [c for _, c in figures[name]]
        medians[name] = (statistics.median(complete), statistics.median(first))
        print("  %s: complete view (second lap) ms %s; first redraw (first lap) ms %s; last redraw with loading "
              "(first lap) ms %s; process cpu s %s" % (name, summary(complete), summary(first), summary(arrival),
                                                     summary(cpu)))
    ratio = medians["tiled"][0] / medians["plain"][0] if medians["plain"][0] > 0 else float("inf")
    first = medians["tiled"][1]
    print("  complete view tiled / plain: %.2f (aim at most 1.5); first tiles drawn %.1f ms (aim at most 100)" %
          (ratio, first))
    return 0 if ratio <= 1.5 and first <= 100 else 1


if __name__ == "__main__":
    sys.exit(main())
