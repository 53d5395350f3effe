#!/usr/bin/env python3
"""The tiled world layers of a catalogue against their sources.

  check_tiles.py TILES_SCRIPT CATALOGUE

- per level of world/coast.pp and per tile of that level's grid, the
  points of the tile's trailer stream are, in number and value, the
  points `gmt coast -Rd -D<level's resolution> -W -M` prints inside that
  tile (lower edges inside), every list carrying the level range L..L
  and one code per segment, the same in every tile;
- the cities of the tiles are the marks of world/cities.vct (the same
  zone table), each in the tile holding its location.
"""
import collections
import importlib.machinery
import importlib.util
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

script, catalogue = sys.argv[1:3]
loader = importlib.machinery.SourceFileLoader("tiles", script)
spec = importlib.util.spec_from_loader("tiles", loader)
tiles = importlib.util.module_from_spec(spec)
loader.exec_module(tiles)
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)


def differences(a, b, prefix=""):
    c = filecmp.dircmp(a, b)
    out = [prefix + d for d in c.left_only + c.right_only + c.diff_files + c.funny_files]
    for name in c.common_files:
        if not filecmp.cmp(os.path.join(a, name), os.path.join(b, name), shallow=False) and prefix + name not in out:
            out.append(prefix + name)
    for name in c.common_dirs:
        out += differences(os.path.join(a, name), os.path.join(b, name), prefix + name + "/")
    return out


def f32(v):
    return struct.unpack(">f", struct.pack(">f", v))[0]


def read_stream(path):
    """[(code, low, high, [(n, x, y)])] and the colour ids met before the
    first list."""
    data = zlib.decompress(open(path, "rb").read())
    at = 0
    lists, colours = [], []
    while at < len(data):
        kind = data[at]
        if kind == 1:
            colours.append(struct.unpack(">H", data[at + 2:at + 4])[0])
            at += 20
            continue
        check(kind == 3, "%s: record of type %d" % (path, kind))
        if kind != 3:
            break
        n, code = struct.unpack(">II", data[at + 8:at + 16])
        at += 16
        points = []
        levels = set()
        for i in range(n):
            low, high, _, number, x, y = struct.unpack(">bbHIff", data[at:at + 16])
            levels.add((low, high))
            points.append((number, x, y))
            at += 16
        check(len(levels) == 1, "%s: list %d has several level ranges" % (path, code))
        low, high = levels.pop() if levels else (0, 0)
        lists.append((code, low, high, points))
    return colours, lists


with tempfile.TemporaryDirectory() as work:
    index = open(os.path.join(catalogue, "world/coast.pp.grid")).read()
    levels = int(re.search(r"\(levels (\d+)\)", index).group(1))
    ox, oy = (float(v) for v in re.search(r"\(origin ([-\d.]+) ([-\d.]+)\)", index).groups())
    pitches = {int(l): (float(x), float(y)) for l, x, y in re.findall(r"\(pitch (\d+) ([-\d.]+) ([-\d.]+)\)", index)}
    check(levels == len(tiles.COAST_LEVELS) and sorted(pitches) == list(range(levels)), "coast.pp index: %s" % index)
    for level, resolution in enumerate(tiles.COAST_LEVELS):
        px, py = pitches[level]
        out = subprocess.run(["gmt", "coast", "-Rd", "-D" + resolution, "-W", "-M"], cwd=work, check=True,
                             capture_output=True, text=True).stdout
        # The source, tile by tile: (segment, number in it, x, y) in single
        # precision.
        expected = collections.defaultdict(list)
        segment = -1
        number = 0
        total = 0
        for line in out.splitlines():
            if line.startswith(">"):
                segment += 1
                number = 0
                continue
            if not line.strip():
                continue
            x, y = (f32(float(v)) for v in line.split()[:2])
            key = (math.floor((x - ox) / px), math.floor((y - oy) / py))
            expected[key].append((segment, number, x, y))
            number += 1
            total += 1
        folder = os.path.join(catalogue, "world/coast.pp.d/%d" % level)
        got_tiles = {}
        for name in os.listdir(folder):
            ix, iy = (int(v) for v in name[:-4].split("_"))
            colours, lists = read_stream(os.path.join(folder, name))
            check(colours[:2] == [1, 2], "%d/%s: colours %s before the lists" % (level, name, colours))
            points = []
            for code, low, high, pts in lists:
                check((low, high) == (level, level), "%d/%s: list %d has levels %d..%d" % (level, name, code, low, high))
                check(code // 65536 == level, "%d/%s: code %d is not of the level" % (level, name, code))
                points += [(code % 65536, n, x, y) for n, x, y in pts]
            got_tiles[(ix, iy)] = points
        check(set(got_tiles) == set(expected), "level %d: tiles %s, gmt's points fall in %s"
              % (level, sorted(got_tiles), sorted(expected)))
        for key in expected:
            check(sorted(got_tiles.get(key, [])) == sorted(expected[key]),
                  "level %d tile %s: %d points, gmt has %d inside" % (level, key, len(got_tiles.get(key, [])),
                                                                       len(expected[key])))
        print("coast level %d (-D%s): %d tiles, %d points" % (level, resolution, len(got_tiles), total))

    til = open(os.path.join(catalogue, "world/cities.til.grid")).read()
    cx, cy, cpx, cpy = (float(v) for v in re.search(r"\(origin ([-\d.]+) ([-\d.]+)\) \(pitch ([-\d.]+) ([-\d.]+)\)", til).groups())
    marks = {int(code): (float(x), float(y)) for code, x, y in re.findall(
        r'\(\[mark img="[^"]*" code="(\d+)"\] ([-\d.]+) ([-\d.]+)\)', open(os.path.join(catalogue, "world/cities.vct")).read())}
    seen = 0
    folder = os.path.join(catalogue, "world/cities.til.d")
    for name in os.listdir(folder):
        ix, iy = (int(v) for v in name[:-3].split("_"))
        text = open(os.path.join(folder, name)).read()
        for code, x, y in re.findall(r'\(\[mark img="[^"]*" code="(\d+)"\] ([-\d.]+) ([-\d.]+)\)', text):
            seen += 1
            check(marks.get(int(code)) == (float(x), float(y)), "city %s is not where cities.vct has it" % code)
            check((math.floor((f32(float(x)) - cx) / cpx), math.floor((f32(float(y)) - cy) / cpy)) == (ix, iy),
                  "city %s is not in tile %s" % (code, name))
    check(seen == len(marks), "%d cities in the tiles, %d in cities.vct" % (seen, len(marks)))
    print("cities: %d in %d tiles" % (seen, len(os.listdir(folder))))

for f in failures[:20]:
    print("FAIL:", f, file=sys.stderr)
sys.exit(1 if failures else 0)
