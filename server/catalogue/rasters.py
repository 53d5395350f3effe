#!/usr/bin/env python3
"""Adds the world raster to a catalogue folder: a 2048 x 1024 photograph
of the Earth (longitude -180..180 across, latitude 90..-90 down, 2048/360
pixels a degree) in the two older raster formats, each with 4 levels:

  /world/earth-r64.lst   R64 'P' blocks: earth-r64.r64.d/L/X_Y.rgb, the
                         three-byte pixels of the 256 x 256 block at
                         (X, Y) of level L
  /world/earth-cr.lst    CR kind '0' sub-tiles of 64 pixels:
                         earth-cr.cr.d/L/X_Y.t; the root level absolute and
                         JPEG-coded (cjpeg), every other level the
                         difference against the decoded parent pixel,
                         folded and biased as the client unfolds it
                         (bias 127), uncompressed

The agent qzr64 of the stand-in server answers them. The photograph is
read with djpeg; the one of xplanet-images is the default.
"""
import argparse
import os
import subprocess
import sys
import tempfile

DEFAULT_IMAGE = "/usr/share/xplanet/images/earth.jpg"
WIDTH, HEIGHT, LEVELS, BLOCK, SUB = 2048, 1024, 4, 256, 64
PITCH = WIDTH / 360.0
BIAS = 127
BIB = 'xmlns:dc="http://purl.org/dc/elements/1.1/"'


def read_ppm(data):
    """(width, height, bytes) of a binary PPM."""
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit colour PPM")
    w, h = int(fields[1]), int(fields[2])
    pixels = data[at + 1:at + 1 + w * h * 3]
    if len(pixels) != w * h * 3:
        raise ValueError("short PPM")
    return w, h, pixels


def ppm(w, h, pixels):
    return b"P6\n%d %d\n255\n" % (w, h) + bytes(pixels)


def djpeg(data):
    return read_ppm(subprocess.run(["djpeg", "-pnm"], input=data, stdout=subprocess.PIPE, check=True).stdout)


def cjpeg(w, h, pixels):
    return subprocess.run(["cjpeg", "-quality", "95"], input=ppm(w, h, pixels), stdout=subprocess.PIPE,
                          check=True).stdout


def halve(w, h, pixels):
    """The next level: each pixel the mean of (up to) four."""
    nw, nh = (w + 1) // 2, (h + 1) // 2
    out = bytearray(nw * nh * 3)
    for y in range(nh):
        y0, y1 = 2 * y, min(2 * y + 1, h - 1)
        r0, r1 = y0 * w * 3, y1 * w * 3
        for x in range(nw):
            x0, x1 = 2 * x * 3, min(2 * x + 1, w - 1) * 3
            o = (y * nw + x) * 3
            for c in range(3):
                out[o + c] = (pixels[r0 + x0 + c] + pixels[r0 + x1 + c] + pixels[r1 + x0 + c] +
                              pixels[r1 + x1 + c] + 2) // 4
    return nw, nh, out


def unfold(v):
    """The client's unfolding of a difference byte (division toward zero)."""
    if v >= 224:
        return 224 + int((v - 224) * 332 / 32)
    if v < 32:
        return 32 + int((v - 32) * 332 / 32)
    return v


def fold_table():
    """For each difference -255..255 the byte whose unfolding less the bias
    comes nearest."""
    values = [(unfold(v) - BIAS, v) for v in range(256)]
    return {d: min(values, key=lambda pair: (abs(pair[0] - d), pair[1]))[1] for d in range(-255, 256)}


def crop(w, pixels, x, y, cw, ch):
    out = bytearray()
    for j in range(ch):
        at = ((y + j) * w + x) * 3
        out += pixels[at:at + cw * 3]
    return out


def write(root, path, data):
    full = os.path.join(root, path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def meta(kind_element, target, title):
    return ("(meta\n (category \"luster\")\n %s\n %s\n (scale (/ 1.0 1.0))\n (scan-resolution %r)\n"
            " (mr ((-180.0 -90.0) (180.0 90.0)))\n (modify 1)\n ([base-unit uri=\"../units/degree.bu\" unit=\"deg\"])\n"
            " ([bib %s] ([dc:title data=\"%s\"])))\n" % (target, kind_element, PITCH, BIB, title))


def levels_of(pixels):
    out = [(WIDTH, HEIGHT, pixels)]
    for _ in range(1, LEVELS):
        out.append(halve(*out[-1]))
    return out


def write_r64(root, levels):
    for level, (w, h, pixels) in enumerate(levels):
        for y in range(0, h, BLOCK):
            for x in range(0, w, BLOCK):
                bw, bh = min(BLOCK, w - x), min(BLOCK, h - y)
                write(root, "/world/earth-r64.r64.d/%d/%d_%d.rgb" % (level, x, y), bytes(crop(w, pixels, x, y, bw, bh)))
    write(root, "/world/earth-r64.lst.meta",
          meta("(r64 (type \"P\") (rect (%d %d)) (level %d))" % (WIDTH, HEIGHT, LEVELS),
               "([file type=\"r64\"] \"earth-r64.r64\")", "The Earth, R64 blocks"))
    write(root, "/world/earth-r64.lst", b"(luster)\n")


def write_cr(root, levels):
    table = fold_table()
    top = LEVELS - 1
    w, h, pixels = levels[top]
    decoded = bytearray(w * h * 3)
    # The root: absolute JPEG sub-tiles, decoded as the client decodes them.
    for y in range(0, h, SUB):
        for x in range(0, w, SUB):
            tw, th = min(SUB, w - x), min(SUB, h - y)
            stream = cjpeg(tw, th, crop(w, pixels, x, y, tw, th))
            write(root, "/world/earth-cr.cr.d/%d/%d_%d.t" % (top, x, y), b"j\0\0\0" + stream)
            dw, dh, back = djpeg(stream)
            for j in range(th):
                at = ((y + j) * w + x) * 3
                decoded[at:at + tw * 3] = back[j * dw * 3:j * dw * 3 + tw * 3]
    parent, pw = decoded, w
    for level in range(top - 1, -1, -1):
        w, h, pixels = levels[level]
        out = bytearray(w * h * 3)
        codes = bytearray(w * h * 3)
        for y in range(h):
            prow = (y // 2) * pw * 3
            row = y * w * 3
            for x in range(w):
                p = prow + (x // 2) * 3
                o = row + x * 3
                for c in range(3):
                    base = parent[p + c]
                    v = table[pixels[o + c] - base]
                    codes[o + c] = v
                    out[o + c] = max(0, min(255, base + unfold(v) - BIAS))
        for y in range(0, h, SUB):
            for x in range(0, w, SUB):
                tw, th = min(SUB, w - x), min(SUB, h - y)
                head = bytes([ord("n"), BIAS, BIAS, BIAS, tw - 1, th - 1])
                write(root, "/world/earth-cr.cr.d/%d/%d_%d.t" % (level, x, y), head + bytes(crop(w, codes, x, y, tw, th)))
        parent, pw = out, w
    write(root, "/world/earth-cr.lst.meta",
          meta("(cr (type 64) (rect (%d %d)) (level %d))" % (WIDTH, HEIGHT, LEVELS),
               "([file type=\"cr\"] \"earth-cr.cr\")", "The Earth, CR tiles"))
    write(root, "/world/earth-cr.lst", b"(luster)\n")
    return parent


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--image", default=DEFAULT_IMAGE, help="a 2048 x 1024 JPEG photograph of the Earth")
    parser.add_argument("--decoded", help="also write the CR raster's level 0 as the client decodes it (PPM)")
    parser.add_argument("out", help="the catalogue folder to add to")
    args = parser.parse_args()
    with open(args.image, "rb") as f:
        w, h, pixels = djpeg(f.read())
    if (w, h) != (WIDTH, HEIGHT):
        sys.exit("rasters.py: %s is %d x %d, not %d x %d" % (args.image, w, h, WIDTH, HEIGHT))
    levels = levels_of(bytearray(pixels))
    write_r64(args.out, levels)
    level0 = write_cr(args.out, levels)
    if args.decoded:
        with open(args.decoded, "wb") as f:
            f.write(ppm(WIDTH, HEIGHT, level0))
    print("rasters.py: /world/earth-r64.lst and /world/earth-cr.lst, %d levels" % LEVELS)


if __name__ == "__main__":
    main()
