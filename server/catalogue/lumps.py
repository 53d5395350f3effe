#!/usr/bin/env python3
"""Writes the metadata side of a catalogue: the lumps, their lump lists
and pmd.qn, and the Japan plane's own shoreline layer.

  lumps.py OUT

OUT is a catalogue written by generate and world_layers.py. Three lumps:
  /lumps/world/   the world shorelines, the countries and the rasters;
  /lumps/places/  the cities (listed at @EXTRA_ORIGIN@, the server's
                  second port when it has one);
  /lumps/japan/   japan/coast.vct, the GSHHG low shorelines around Japan
                  with a 100 km grid, in the Japan plane's metres; the
                  plane's children index (rewritten) lists it through the
                  plane's identity map (maps/jp-tm_jp-tm.map), so that a
                  layer of the plane draws it.
The coordinate systems' lump lists (X.crd.lump) name the lumps; each lump
(URL /lumps/NAME/index.pmd, whose suffix the server's prefix table gives
to the metadata agent) answers its own list with its database path as the
lump option. pmd.qn
holds per lump its rectangle and resolution range (pixels per unit, in
its coordinate system's unit) and per resource its coordinate system,
rectangle, visible resolution range, property words and a sample content
period. It needs gmt (gmt-gshhg-low) and cs2cs (proj-bin).
"""
import argparse
import importlib.machinery
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# The files this script writes, relative to the catalogue.
OUTPUTS = ["pmd.qn", "world/world.crd.lump", "japan/jp-tm.crd.lump", "local/site.crd.lump",
           "lumps/world/index.pmd.lump", "lumps/places/index.pmd.lump", "lumps/japan/index.pmd.lump",
           "japan/coast.vct", "japan/coast.vct.meta", "japan/jp-tm.crd.chi",
           "maps/jp-tm_jp-tm.map", "maps/jp-tm_jp-tm.map.meta"]


def load(name, file):
    loader = importlib.machinery.SourceFileLoader(name, os.path.join(HERE, file))
    spec = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


layers = load("world_layers", "world_layers.py")
gen = layers.gen

# Pixels per unit: everything from the whole world to the finest zoom.
ALL = (0.0, 1000000.0)
# The Japan plane's layer shows from about 5 pixels a degree on (metres).
JAPAN_VISIBLE = (0.00005, 10.0)
# Around Japan, in degrees, for cutting the shorelines.
JAPAN_BOX = (122.0, 24.0, 150.0, 46.0)
GRID_STEP = 100000.0

LUMPS = [("world", "/world/world.crd"), ("places", "/world/world.crd"), ("japan", "/japan/jp-tm.crd")]


def rect_text(r):
    return "((%s %s) (%s %s))" % tuple(gen.num(v) for v in r)


def resource_form(lump, path, crd, rect, visible, words, period):
    return ('(resource (lump "/lumps/%s/") (path %s) (crd %s) (mr %s) (v %s %s) (property %s) (period %s %s))'
            % (lump, gen.q(path), gen.q(crd), rect_text(rect), gen.exact(visible[0]), gen.exact(visible[1]),
               gen.q(words), gen.q(period[0]), gen.q(period[1])))


def title_of(meta_path):
    text = open(meta_path, encoding="utf-8").read()
    start = text.find("dc:title data=")
    return text[start + 15:text.index('"', start + 15)] if start >= 0 else ""


def japan_segments():
    """The low shorelines' runs inside the box around Japan, and the
    grid's lines, in the plane's metres."""
    x0, y0, x1, y1 = JAPAN_BOX
    runs = []
    for segment in layers.gmt_segments("l"):
        run = []
        for lon, lat in segment:
            if x0 <= lon <= x1 and y0 <= lat <= y1:
                run.append((lon, lat))
            else:
                if len(run) > 1:
                    runs.append(run)
                run = []
        if len(run) > 1:
            runs.append(run)
    flat = [p for run in runs for p in run]
    converted = gen.cs2cs(gen.LONLAT, gen.JAPAN_TM, flat)
    out, at = [], 0
    for run in runs:
        out.append(converted[at:at + len(run)])
        at += len(run)
    gx0, gy0, gx1, gy1 = -900000.0, -700000.0, 900000.0, 1200000.0
    x = gx0
    while x <= gx1:
        out.append([(x, gy0), (x, gy1)])
        x += GRID_STEP
    y = gy0
    while y <= gy1:
        out.append([(gx0, y), (gx1, y)])
        y += GRID_STEP
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", help="a catalogue written by generate and world_layers.py")
    args = parser.parse_args()
    cat = gen.Catalogue(args.out)
    world = (-180.0, -90.0, 180.0, 90.0)
    japan_rect = layers.meta_rect(os.path.join(args.out, "japan", "jp-tm.crd.meta"))

    segments = japan_segments()
    points = [p for s in segments for p in s]
    coast_rect = gen.bounds(points)
    cat.write("/japan/coast.vct", gen.trailer_document(layers.coast_stream(segments)), binary=True)
    cat.write("/japan/coast.vct.meta",
              gen.vector_meta(coast_rect, "GSHHG low shorelines around Japan, with a 100 km grid")
              .replace('uri="../../units/degree.bu" unit="deg"', 'uri="base" unit="m"'))

    # The plane's own layer: its children index keeps the generator's
    # records (the maps leading into the plane) and gains the shorelines
    # through the identity map, drawn first.
    corners = [japan_rect[:2], (japan_rect[2], japan_rect[1]), (japan_rect[0], japan_rect[3]), japan_rect[2:]]
    cat.write("/maps/jp-tm_jp-tm.map", gen.grid_map(corners, corners, 2, 2, True))
    cat.write("/maps/jp-tm_jp-tm.map.meta",
              gen.map_meta("../japan/jp-tm.crd", "../japan/jp-tm.crd", japan_rect, "base", "m",
                           "Japan plane to itself"))
    chi = os.path.join(args.out, "japan", "jp-tm.crd.chi")
    own = ('(record (dest "@ORIGIN@/japan/jp-tm.crd") (src "@ORIGIN@/japan/coast.vct") '
           '(map "@ORIGIN@/maps/jp-tm_jp-tm.map") (dp 1) (mr %s %s %s %s))'
           % tuple(gen.num(v) for v in coast_rect))
    kept = [l for l in open(chi, encoding="utf-8").read().splitlines() if '"@ORIGIN@/japan/coast.vct"' not in l]
    cat.write("/japan/jp-tm.crd.chi", "\n".join(kept[:1] + [own] + kept[1:]) + "\n")

    lines = []
    lines.append('(lump (db "/lumps/world/") (mr %s) (unit "deg") (v %s %s))'
                 % (rect_text(world), gen.exact(ALL[0]), gen.exact(ALL[1])))
    lines.append(resource_form("world", "/world/coast_c.vct", "/world/world.crd", world, (0.0, 20.0),
                               "coast shoreline crude", ("2017", "2017")))
    lines.append(resource_form("world", "/world/coast_l.vct", "/world/world.crd", world, (10.0, ALL[1]),
                               "coast shoreline low", ("2017", "2017")))
    for folder, words, period, visible in (("countries", "coast land country", ("2022", "2022"), ALL),
                                           ("luster", "raster land", ("2022", "2022"), (100.0, ALL[1]))):
        prefix = "/vector/countries/" if folder == "countries" else "/luster/"
        base = os.path.join(args.out, prefix.strip("/"))
        suffix = ".vct" if folder == "countries" else ".lst"
        for name in sorted(os.listdir(base)) if os.path.isdir(base) else []:
            if name.endswith(suffix):
                meta = os.path.join(base, name + ".meta")
                lines.append(resource_form("world", prefix + name, "/world/world.crd", layers.meta_rect(meta),
                                           visible, words + " " + title_of(meta), period))
    lines.append('(lump (db "/lumps/places/") (mr %s) (unit "deg") (v %s %s))'
                 % (rect_text(world), gen.exact(ALL[0]), gen.exact(ALL[1])))
    lines.append(resource_form("places", "/world/cities.vct", "/world/world.crd", world, (2.0, ALL[1]),
                               "city places time-zone", ("2024", "2024")))
    base = os.path.join(args.out, "vector", "cities")
    for name in sorted(os.listdir(base)) if os.path.isdir(base) else []:
        if name.endswith(".vct"):
            meta = os.path.join(base, name + ".meta")
            lines.append(resource_form("places", "/vector/cities/" + name, "/world/world.crd", layers.meta_rect(meta),
                                       (50.0, ALL[1]), "city " + title_of(meta), ("2024", "2024")))
    lines.append('(lump (db "/lumps/japan/") (mr %s) (unit "m") (v %s %s))'
                 % (rect_text(japan_rect), gen.exact(JAPAN_VISIBLE[0]), gen.exact(JAPAN_VISIBLE[1])))
    lines.append(resource_form("japan", "/japan/coast.vct", "/japan/jp-tm.crd", coast_rect, JAPAN_VISIBLE,
                               "coast shoreline grid japan", ("2017", "2017")))
    cat.write("/pmd.qn", "\n".join(lines) + "\n")

    def entry(origin, lump, order):
        return '(entry "%s/lumps/%s/index.pmd" "/lumps/%s/" 1 %d 9)' % (origin, lump, lump, order)

    # A lump list is the list of the file's forms, whose first, a header,
    # the client skips.
    cat.write("/world/world.crd.lump",
              "(lumps)\n%s\n%s\n" % (entry("@ORIGIN@", "world", 1), entry("@EXTRA_ORIGIN@", "places", 2)))
    cat.write("/japan/jp-tm.crd.lump", "(lumps)\n%s\n" % entry("@ORIGIN@", "japan", 1))
    cat.write("/local/site.crd.lump", "(lumps)\n")
    for lump, origin in (("world", "@ORIGIN@"), ("places", "@EXTRA_ORIGIN@"), ("japan", "@ORIGIN@")):
        cat.write("/lumps/%s/index.pmd.lump" % lump,
                  '(lump)\n%s\n(option (lump "/lumps/%s/"))\n' % (entry(origin, lump, 1), lump))


if __name__ == "__main__":
    main()
