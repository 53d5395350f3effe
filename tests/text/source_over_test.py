#!/usr/bin/env python3
"""The text widget's source-over against a model of its formula: with
coverage k the source weight is h = 1023 for k 0, else (255 - k) * 4; the
destination weight f = A * 4, or 1023 for A 255; in 10-bit arithmetic the
alpha is f + h - f*h/1023 and each channel (h*S*1023 + (1023-h)*f*D) /
((f+h)*1023 - f*h) with D the pixel's channel times 4; the stored bytes
are the 10-bit values divided by 4 (integer division throughout). Nothing
over nothing (f and h both 0) leaves the pixel as it was.

usage: source_over_test.py SOURCE_OVER_DUMP
"""
import subprocess
import sys


def model(pixel, colour, k):
    h = 1023 if k == 0 else (255 - k) * 4
    a = pixel >> 24
    f = 1023 if a == 255 else a * 4
    den = (f + h) * 1023 - f * h
    if den <= 0:
        return pixel
    out = min((f + h - f * h // 1023) // 4, 255) << 24
    for channel in range(3):
        s = (colour >> (10 * channel)) & 0x3FF
        shift = 16 - 8 * channel
        d = ((pixel >> shift) & 0xFF) * 4
        c = (h * s * 1023 + (1023 - h) * f * d) // den
        out |= min(c // 4, 255) << shift
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    lines = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout.split("\n")
    cases = bad = 0
    for line in lines:
        if not line:
            continue
        p, c, k, got = line.split()
        p, c, k, got = int(p, 16), int(c, 16), int(k), int(got, 16)
        want = model(p, c, k)
        cases += 1
        if want != got:
            bad += 1
            if bad <= 10:
                print(f"pixel {p:08x} colour {c:08x} coverage {k}: got {got:08x}, model {want:08x}")
    print(f"{cases} cases, {bad} differ")
    # Full ink over white is the colour itself; no ink leaves white.
    assert model(0xFFFFFFFF, 0x3FF, 0) == 0xFFFF0000
    assert model(0xFFFFFFFF, 0x3FF, 255) == 0xFFFFFFFF
    return 0 if cases > 500 and bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
