#!/usr/bin/python3
"""Writes the images the codec tests decode into a folder.

  make_fixtures.py FOLDER EARTH_JPG

JPEG: the earth photograph as it is, tiles of 64, 128 and 256 pixels cut
from it and written by cjpeg, and pictures written by PIL (colour with each
chroma subsampling, progressive, restart markers, odd sizes, grey, CMYK).
GIF: GIF87a and GIF89a files written by PIL (2 to 256 colours, interlaced
or not, transparent, several images, the first with a local colour table).
CMYK files come with the bytes PIL reads back, in a .cmyk file beside them.
"""
import os
import random
import shutil
import subprocess
import sys

from PIL import Image

out, earth_path = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
rng = random.Random(41)


def path(name):
    return os.path.join(out, name)


def photo(width, height):
    """Smooth colour ramps with some noise: a picture that JPEG treats as
    it treats photographs."""
    im = Image.new("RGB", (width, height))
    px = im.load()
    for y in range(height):
        for x in range(width):
            px[x, y] = ((x * 255 // max(width - 1, 1) + rng.randrange(24)) % 256,
                        (y * 255 // max(height - 1, 1) + rng.randrange(24)) % 256,
                        ((x + y) * 3 + rng.randrange(24)) % 256)
    return im


# JPEG ---------------------------------------------------------------
earth = Image.open(earth_path)
earth.load()
shutil.copyfile(earth_path, path("earth.jpg"))
for size, (left, top) in ((64, (1000, 300)), (128, (400, 200)), (256, (1500, 600))):
    tile = earth.crop((left, top, left + size, top + size))
    ppm = path("tile_%d.ppm" % size)
    tile.save(ppm)
    subprocess.run(["cjpeg", "-outfile", path("tile_%d.jpg" % size), ppm], check=True)
    os.remove(ppm)

pic = photo(97, 61)
pic.save(path("photo_420.jpg"), quality=85, subsampling=2)
pic.save(path("photo_422.jpg"), quality=70, subsampling=1)
pic.save(path("photo_444.jpg"), quality=95, subsampling=0)
pic.save(path("photo_progressive.jpg"), quality=80, progressive=True)
photo(1, 1).save(path("pixel_1x1.jpg"), quality=90)
photo(17, 3).save(path("strip_17x3.jpg"), quality=60)
pic.save(path("restart.ppm"))
subprocess.run(["cjpeg", "-restart", "1", "-quality", "88", "-outfile", path("restart_rows.jpg"),
                path("restart.ppm")], check=True)
os.remove(path("restart.ppm"))
photo(40, 30).convert("L").save(path("grey.jpg"), quality=90)
cmyk = photo(23, 19).convert("CMYK")
cmyk.save(path("cmyk.jpg"), quality=90)
back = Image.open(path("cmyk.jpg"))
with open(path("cmyk.cmyk"), "wb") as f:
    f.write(back.tobytes())

# GIF ----------------------------------------------------------------


def palette_image(width, height, colours):
    im = Image.new("P", (width, height))
    im.putpalette([rng.randrange(256) for _ in range(3 * colours)])
    px = im.load()
    for y in range(height):
        for x in range(width):
            # Runs and repeats, so the LZW table fills with long strings.
            px[x, y] = ((x // 3) ^ (y // 2) ^ rng.randrange(2)) % colours
    return im


palette_image(16, 16, 2).save(path("two_colours_87a.gif"), interlace=False)
palette_image(33, 21, 16).save(path("sixteen_87a.gif"), interlace=False)
palette_image(200, 150, 256).save(path("full_interlaced.gif"), interlace=True)
palette_image(200, 150, 256).save(path("full_plain.gif"), interlace=False)
palette_image(41, 37, 8).save(path("interlaced_small.gif"), interlace=True)
palette_image(20, 20, 4).save(path("transparent_89a.gif"), transparency=3, interlace=False)
palette_image(64, 48, 32).save(path("transparent_interlaced.gif"), transparency=0, interlace=True)
noise = Image.new("P", (120, 90))
noise.putpalette([rng.randrange(256) for _ in range(768)])
noise.putdata([rng.randrange(256) for _ in range(120 * 90)])
noise.save(path("noise.gif"), interlace=False)
frames = [palette_image(30, 20, 16) for _ in range(3)]
frames[0].save(path("three_images.gif"), save_all=True, append_images=frames[1:], duration=100,
               loop=0, disposal=1)


def local_table(source, target):
    """The file's global colour table moved into its first image's
    descriptor, with a global table of other colours left in its place."""
    data = bytearray(open(source, "rb").read())
    packed = data[10]
    size = 3 * (2 << (packed & 7))
    table = data[13:13 + size]
    other = bytes(rng.randrange(256) for _ in range(size))
    head, rest = data[:13], data[13 + size:]
    at = 0
    while rest[at] == 0x21:  # extensions before the image
        at += 2
        while rest[at] != 0:
            at += rest[at] + 1
        at += 1
    assert rest[at] == 0x2C
    descriptor = bytearray(rest[at:at + 10])
    descriptor[9] = (descriptor[9] & 0x40) | 0x80 | (packed & 7)
    with open(target, "wb") as f:
        f.write(bytes(head) + other + bytes(rest[:at]) + bytes(descriptor) + bytes(table) + bytes(rest[at + 10:]))


palette_image(25, 18, 16).save(path("plain_for_local.gif"), interlace=False)
local_table(path("plain_for_local.gif"), path("local_table.gif"))
os.remove(path("plain_for_local.gif"))

# zlib ---------------------------------------------------------------
# A stream that inflates to about ten times its length (random bytes, each
# run followed by nine times as many zeros), and Python's inflation of it.
import zlib  # noqa: E402

plain = b"".join(bytes(rng.randrange(256) for _ in range(200)) + bytes(1800) for _ in range(12))
stream = zlib.compress(plain, 9)
with open(path("ten_times.z"), "wb") as f:
    f.write(stream)
with open(path("ten_times.raw"), "wb") as f:
    f.write(zlib.decompress(stream))
