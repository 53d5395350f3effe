#!/usr/bin/env python3
"""Adds the tiled world layers to a catalogue: the shoreline pyramid and
the cities cut into tiles, which the data server answers tile by tile.

  tiles.py [--zones FILE] CATALOGUE

CATALOGUE gains:
  /world/coast.pp[.meta]     the shoreline pyramid of three levels: level 0
                             the GSHHG intermediate shorelines (`gmt coast
                             -Rd -Di -W -M`), level 1 the low ones (-Dl),
                             level 2 the crude ones (-Dc). coast.pp itself
                             is an empty (vector) (the resource's data,
                             read by the client); coast.pp.grid is the
                             pyramid's index: its levels, grid origin and
                             the pitch of each level.
  /world/coast.pp.d/L/X_Y.trl
                             the points of level L inside tile (X, Y) of
                             that level's grid (x from ox + X px to
                             ox + (X + 1) px, lower edges inside, upper
                             edges outside), as one zlib trailer stream:
                             the level's two colour records, then one
                             point list per segment that meets the tile,
                             its points keeping their number in the
                             segment and the level range L..L. The
                             segment's code is L x 65536 + its number, the
                             same in every tile.
  /world/cities.til[.meta]   the cities of tzdata's zone1970.tab in tiles
                             of 10 x 10 degrees; cities.til is an empty
                             (vector), cities.til.grid the grid's index
                             (origin and pitch)
  /world/tiled.crd[.meta|.chi], /maps/world_tiled.map[.meta]
                             the world system once more with the two
                             tiled layers as its only children
  /world/plain.crd[.meta|.chi], /maps/world_plain.map[.meta]
                             the same world with the plain low shoreline
                             vector (coast_l.vct) and the plain cities
                             (cities.vct, the same marks), for comparison
  /world/cities.til.d/X_Y.qn the vector document of the cities in tile
                             (X, Y): a mark and an information element
                             each; tiles without a city have no file

The grid is the one the viewer derives from the meta (the resource's
rectangle, level count and resolution), computed here in the same single
precision. Run it after `generate` and `world_layers.py`.
"""
import argparse
import importlib.machinery
import importlib.util
import math
import os
import shutil
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def load(name, file):
    loader = importlib.machinery.SourceFileLoader(name, os.path.join(HERE, file))
    spec = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


layers = load("world_layers", "world_layers.py")
gen = layers.gen

WORLD = (-180.0, -90.0, 180.0, 90.0)
# Level 0 is the finest.
COAST_LEVELS = ["i", "l", "c"]
# Pixels per degree at which level 0 is drawn whole; levels 1 and 2 at a
# half and a quarter of it. Below a quarter of it (about 1,100 pixels over
# the whole world) nothing is drawn.
COAST_RESOLUTION = 16.0
# The viewer draws no tile finer than this many pixels across.
TILE_PIXELS = 1024.0
# Line colours per level (red, green, blue fractions): the level drawn is
# seen in the picture.
LEVEL_COLOURS = [(0.05, 0.2, 0.6), (0.1, 0.5, 0.1), (0.6, 0.1, 0.1)]
CITY_PITCH = 10.0
CITY_RESOLUTION = 2.0

# The files and folders this script writes, relative to the catalogue
# (the generator's own check leaves them to this script's check).
OUTPUTS = ["world/coast.pp", "world/coast.pp.grid", "world/coast.pp.meta", "world/coast.pp.d", "world/cities.til",
           "world/cities.til.grid", "world/cities.til.meta",
           "world/cities.til.d", "world/tiled.crd", "world/tiled.crd.meta", "world/tiled.crd.chi",
           "maps/world_tiled.map", "maps/world_tiled.map.meta",
           "world/plain.crd", "world/plain.crd.meta", "world/plain.crd.chi",
           "maps/world_plain.map", "maps/world_plain.map.meta"]


def f32(value):
    return struct.unpack(">f", struct.pack(">f", value))[0]


def pyramid_grid(levels, resolution, rect):
    """The origin and per-level pitches (finest first) of a ".pp" resource,
    as the viewer computes them."""
    x0, y0, x1, y1 = (f32(v) for v in rect)
    origin = (f32(1.01 * x0 - 0.01 * x1), f32(1.01 * y0 - 0.01 * y1))
    pitches = [None] * levels
    x, y = 1.02 * (x1 - x0) * 0.5, 1.02 * (y1 - y0) * 0.5
    for i in range(levels - 1, -1, -1):
        pitches[i] = [f32(x), f32(y)]
        x *= 0.5
        y *= 0.5
    bound = TILE_PIXELS / f32(resolution)
    for axis in (0, 1):
        if pitches[0][axis] < bound:
            v = bound
            for i in range(levels):
                pitches[i][axis] = f32(v)
                v *= 2.0
    return origin, [tuple(p) for p in pitches]


def tiled_grid(pitch_x, pitch_y, rect):
    """The origin of a ".til" resource's grid (its finest pitch is the
    given one), as the viewer computes it."""
    x0, y0, x1, y1 = (f32(v) for v in rect)
    px, py = pitch_x, pitch_y
    while px < x1 - x0 or py < y1 - y0:
        px *= 2.0
        py *= 2.0
    return (f32((x0 + x1 - px) * 0.5), f32((y0 + y1 - py) * 0.5))


def tile_of(x, y, origin, pitch):
    """The tile holding a point: lower edges inside, upper edges outside."""
    return (int(math.floor((f32(x) - origin[0]) / pitch[0])), int(math.floor((f32(y) - origin[1]) / pitch[1])))


def coast_tiles(segments, level, origin, pitch):
    """{(X, Y): [(code, [(number, x, y), ...]), ...]} of a level."""
    tiles = {}
    for number, points in enumerate(segments):
        code = level * 65536 + number
        for n, (x, y) in enumerate(points):
            key = tile_of(x, y, origin, pitch)
            lists = tiles.setdefault(key, [])
            if not lists or lists[-1][0] != code:
                lists.append((code, []))
            lists[-1][1].append((n, x, y))
    return tiles


def tile_stream(level, lists):
    r, g, b = LEVEL_COLOURS[level]
    out = [struct.pack(">BBHffff", 1, 0, 1, r, g, b, 1.0), struct.pack(">BBHffff", 1, 0, 2, 0.0, 0.0, 0.0, 0.0)]
    for code, points in lists:
        out.append(struct.pack(">BBHHHII", 3, 2, 2, 1, 0, len(points), code))
        for n, x, y in points:
            out.append(struct.pack(">bbHIff", level, level, 0, n, x, y))
    return zlib.compress(b"".join(out), 9)


def write_coast(cat, out):
    levels = len(COAST_LEVELS)
    origin, pitches = pyramid_grid(levels, COAST_RESOLUTION, WORLD)
    folder = os.path.join(out, "world", "coast.pp.d")
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    written = []
    for level, resolution in enumerate(COAST_LEVELS):
        tiles = coast_tiles(layers.gmt_segments(resolution), level, origin, pitches[level])
        for (ix, iy), lists in sorted(tiles.items()):
            path = "/world/coast.pp.d/%d/%d_%d.trl" % (level, ix, iy)
            cat.write(path, tile_stream(level, lists), binary=True)
            written.append(path.lstrip("/"))
    index = ["(pyramid", " (levels %d)" % levels, " (origin %s %s)" % (gen.exact(origin[0]), gen.exact(origin[1]))]
    for level, (px, py) in enumerate(pitches):
        index.append(" (pitch %d %s %s)" % (level, gen.exact(px), gen.exact(py)))
    cat.write("/world/coast.pp.grid", "\n".join(index) + ")\n")
    cat.write("/world/coast.pp", "(vector)\n")
    meta = gen.vector_meta(WORLD, "World shorelines (GSHHG intermediate, low, crude)").replace(
        "../../units/", "../units/").replace(" (modify 1)\n", " (level %d)\n (resolution %s)\n (modify 1)\n" % (levels, gen.exact(COAST_RESOLUTION)))
    cat.write("/world/coast.pp.meta", meta)
    return written


def write_cities(cat, out, zones_path):
    zones = layers.zone_locations(zones_path)
    origin = tiled_grid(CITY_PITCH, CITY_PITCH, WORLD)
    pitch = (CITY_PITCH, CITY_PITCH)
    tiles = {}
    for code, (zone, countries, lon, lat) in enumerate(zones, 1):
        tiles.setdefault(tile_of(lon, lat, origin, pitch), []).append((code, zone, countries, lon, lat))
    folder = os.path.join(out, "world", "cities.til.d")
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    written = []
    for (ix, iy), rows in sorted(tiles.items()):
        lines = ["(vector"]
        for code, zone, countries, lon, lat in rows:
            lines.append(' ([mark img="../icons/city.gif" code="%d"] %s %s)' % (code, gen.num(lon), gen.num(lat)))
            lines.append(' ([information code="%d" scheme="null" name=%s] ([zone data=%s]) ([countries data=%s]))'
                         % (code, gen.q(zone), gen.q(zone), gen.q(" ".join(countries))))
        path = "/world/cities.til.d/%d_%d.qn" % (ix, iy)
        cat.write(path, "\n".join(lines) + ")\n")
        written.append(path.lstrip("/"))
    cat.write("/world/cities.til", "(vector)\n")
    cat.write("/world/cities.til.grid", "(tiled (origin %s %s) (pitch %s %s))\n"
              % (gen.exact(origin[0]), gen.exact(origin[1]), gen.exact(pitch[0]), gen.exact(pitch[1])))
    meta = gen.vector_meta(WORLD, "World cities (tzdata zone1970.tab) in tiles", True).replace(
        "../../", "../").replace(" (modify 1)\n", " (pitch-x %s)\n (pitch-y %s)\n (resolution %s)\n (modify 1)\n"
        % (gen.exact(CITY_PITCH), gen.exact(CITY_PITCH), gen.exact(CITY_RESOLUTION)))
    cat.write("/world/cities.til.meta", meta)
    return written


def write_tiled_world(cat, out):
    """/world/tiled.crd: the world system once more, whose only children
    are the two tiled layers (through its own identity map world_tiled.map),
    so that a frame on it shows them alone."""
    world = os.path.join(out, "world", "world.crd")
    meta = open(world + ".meta").read().replace("World, longitude and latitude", "World, tiled layers")
    cat.write("/world/tiled.crd.meta", meta)
    cat.write("/world/tiled.crd", open(world).read())
    identity = os.path.join(out, "maps", "world_world.map")
    cat.write("/maps/world_tiled.map", open(identity).read())
    cat.write("/maps/world_tiled.map.meta", open(identity + ".meta").read().replace(
        '"../world/world.crd"', '"../world/tiled.crd"').replace(
        "World degrees to themselves", "The tiled layers' world to itself"))
    cat.write("/world/tiled.crd.chi", gen.children_index([
        ("/world/tiled.crd", "/world/coast.pp", "/maps/world_tiled.map", 1, WORLD),
        ("/world/tiled.crd", "/world/cities.til", "/maps/world_tiled.map", 2, WORLD)]))


def write_plain_world(cat, out):
    """/world/plain.crd: the world system with the plain (kind 1) low
    shoreline vector and the plain cities as its children, the tiled
    layers' yardstick in the tiles benchmark: both sides draw a shoreline
    and the same city marks."""
    world = os.path.join(out, "world", "world.crd")
    meta = open(world + ".meta").read().replace("World, longitude and latitude", "World, plain shorelines")
    cat.write("/world/plain.crd.meta", meta)
    cat.write("/world/plain.crd", open(world).read())
    identity = os.path.join(out, "maps", "world_world.map")
    cat.write("/maps/world_plain.map", open(identity).read())
    cat.write("/maps/world_plain.map.meta", open(identity + ".meta").read().replace(
        '"../world/world.crd"', '"../world/plain.crd"').replace(
        "World degrees to themselves", "The plain shorelines' world to itself"))
    cat.write("/world/plain.crd.chi", gen.children_index([
        ("/world/plain.crd", "/world/coast_l.vct", "/maps/world_plain.map", 1, WORLD),
        ("/world/plain.crd", "/world/cities.vct", "/maps/world_plain.map", 2, WORLD)]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zones", default=layers.ZONES, help="tzdata's zone1970.tab")
    parser.add_argument("out", help="a catalogue written by generate")
    args = parser.parse_args()
    cat = gen.Catalogue(args.out)
    written = write_coast(cat, args.out) + write_cities(cat, args.out, args.zones)
    write_tiled_world(cat, args.out)
    write_plain_world(cat, args.out)
    print("%s: %d tile files" % (args.out, len(written)))


if __name__ == "__main__":
    main()
