"""framedemo --tiles --soak SECONDS over /world/tiled.crd: the tour runs
lap after lap while the collector runs every second and a tile purge is
forced every tenth second, against the stand-in data server:

- the run ends well, having done at least one lap and one purge;
- no lock was held for 10 s or more (the lock monitor prints "LOCK
  INFO" then) and nothing panicked;
- the forced purges left three quarters of the tiles (rounded down);
- once the frame is closed, every tile goes by itself (no purge asked
  for), roots included, and the object memory is what it was before the
  first tile: every point, polygon and mark the tiles brought is gone.

  framedemo_soak_test.py FRAMEDEMO SERVER CATALOGUE TOUR SECONDS
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from dataserver import start_dataserver, stop_dataserver  # noqa: E402


def main():
    framedemo, server, catalogue, tour, seconds = sys.argv[1:6]
    failures = []
    work = tempfile.mkdtemp(prefix="framedemo-soak-")
    try:
        process, port, log = start_dataserver(server, catalogue, work)
        try:
            out = os.path.join(work, "soak")
            os.mkdir(out)
            try:
                run = subprocess.run([framedemo, "--server", "qnp://127.0.0.1:" + port, "--base", "/world/tiled.crd",
                                      "--tiles", "--plate", "--size", "800x400", "--script", tour,
                                      "--soak", seconds, "--out", out],
                                     capture_output=True, text=True, timeout=int(seconds) + 400)
            except subprocess.TimeoutExpired as timeout:
                # What framedemo had said by then tells where it stopped.
                said = timeout.stderr or b""
                if isinstance(said, bytes):
                    said = said.decode("utf-8", "replace")
                print("FAIL: framedemo did not end; the end of its standard error:\n" + said[-4000:])
                return 1
        finally:
            stop_dataserver(process)
        if run.returncode != 0:
            failures.append("framedemo ended with %d: %s" % (run.returncode, run.stderr[-1500:]))
        for bad in ("LOCK INFO", "panic", "PANIC"):
            if bad in run.stderr:
                failures.append("standard error holds %r" % bad)
        laps = re.search(r"soak: (\d+) laps", run.stdout)
        print(laps.group(0) if laps else "no lap count")
        if not laps or int(laps.group(1)) < 1:
            failures.append("no lap of the script ran")
        purges = [(int(a), int(b)) for a, b in re.findall(r"soak purge, tiles (\d+) -> (\d+)", run.stderr)]
        print("purges:", purges)
        if not purges:
            failures.append("no purge ran")
        # A purge takes the count down to three quarters; tiles a draw made
        # while it waited, or leaves a request or a draw still held, may
        # leave a few more, but most purges land exactly.
        exact = sum(1 for before, after in purges if after == max(before * 3 // 4, 1))
        if any(after >= before for before, after in purges if before > 1) or exact * 2 < len(purges):
            failures.append("purges did not take the tiles to three quarters: %s" % purges)
        report = re.search(r"soak: (\d+) collections, (\d+) purges; object memory before the tiles (\d+), peak (\d+), "
                           r"after closing (\d+); tiles left (\d+) \((\d+) roots, (\d+) bytes each\)", run.stdout)
        print(report.group(0) if report else "no soak report: " + run.stdout[-800:])
        if not report:
            failures.append("no soak report")
        else:
            collections, _, base, peak, end, left, roots, each = (int(v) for v in report.groups())
            if collections < int(seconds) // 2:
                failures.append("only %d collections in %s s" % (collections, seconds))
            if left != 0:
                failures.append("%d tiles left after the frame closed, %d of them roots" % (left, roots))
            if end != base:
                failures.append("object memory after closing %d, not %d as before the tiles" % (end, base))
            if peak <= base:
                failures.append("the tiles never charged the object memory")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
