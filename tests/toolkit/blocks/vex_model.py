#!/usr/bin/env python3
"""The picture tkdemo's image buttons should show, from the per-channel
rules of the effects: usage vex_model.py plain|dark|bright BLUE RGBFILE,
where RGBFILE holds 64 x 64 pixels of 3 bytes grabbed from the screen.
The image is red = 4x, green = 4y, blue fixed. Exit 1 on a mismatch."""
import sys


def model(kind, x, y, blue):
    r, g, b = 4 * x, 4 * y, blue
    if kind == "plain":
        return r, g, b
    r, g, b = r >> 1, g >> 1, b >> 1
    if kind == "bright":
        r, g, b = r + 0x80, g + 0x80, b + 0x80
    return r, g, b


kind, blue, path = sys.argv[1], int(sys.argv[2], 0), sys.argv[3]
data = open(path, "rb").read()
wrong = 0
for y in range(64):
    for x in range(64):
        i = 3 * (y * 64 + x)
        got = tuple(data[i:i + 3])
        want = model(kind, x, y, blue)
        if got != want:
            if wrong == 0:
                print("%s: at %d,%d screen %s model %s" % (kind, x, y, got, want))
            wrong += 1
if wrong:
    print("%s: %d of 4096 pixels differ" % (kind, wrong))
sys.exit(1 if wrong else 0)
