#!/usr/bin/python3
# Runs mtxdemo pyramid on the earth photograph of xplanet-images, compares
# its output with the committed golden file, and checks with numpy that
# every level's pixels are the 2x2 means of the level below, truncated
# toward zero.
import subprocess
import sys
import tempfile

import numpy as np

demo, picture, golden = sys.argv[1:4]


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    assert parts[0] == b"P5", path
    w, h = map(int, parts[1].split())
    assert parts[2] == b"255"
    return np.frombuffer(parts[3], dtype=np.uint8).reshape(h, w).astype(np.int64)


with tempfile.TemporaryDirectory() as out:
    run = subprocess.run([demo, "pyramid", picture, out], capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        sys.exit("mtxdemo failed (%d): %s" % (run.returncode, run.stderr))
    expected = open(golden).read()
    if run.stdout != expected:
        sys.stdout.write(run.stdout)
        sys.exit("the output differs from %s" % golden)
    levels = [read_pgm("%s/level%d.pgm" % (out, k)) for k in range(4)]
    for k in range(1, 4):
        fine, coarse = levels[k - 1], levels[k]
        h, w = coarse.shape
        means = np.trunc(fine.reshape(h, 2, w, 2).sum(axis=(1, 3)) / 4.0).astype(np.int64)
        bad = int((means != coarse).sum())
        if bad:
            sys.exit("level %d: %d pixels differ from the 2x2 means of level %d" % (k, bad, k - 1))
    print("golden output matches; levels 1-3 are the truncated 2x2 means of the level below")
