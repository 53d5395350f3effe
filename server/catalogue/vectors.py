#!/usr/bin/env python3
"""Adds the tiled vector resources and a raster of several levels to a
catalogue written by `generate`.

  vectors.py [--data DIR] [--counts FILE] CATALOGUE

CATALOGUE gains:
  /vector/tiles/world.pp[.meta]   every country outline of Natural Earth as
                                  one trailer stream, a ".pp" pyramid of
                                  4 levels at 4 pixels a degree
  /vector/tiles/world.til[.meta]  the same outlines, a ".til" pyramid from
                                  tiles of 128 by 128 degrees at 8 pixels a
                                  degree (one 1,024-pixel tile each)
  /vector/tiles/japan.vct[.meta]  the outline of Japan alone, a plain vector
  /luster/world.lst[.meta], world.r64
                                  a raster of 3 levels over the world: a
                                  1001 x 501 land mask (levels 1001, 501,
                                  251 pixels wide)
With --counts, FILE receives one line per vector resource: its catalogue
path and the point count of every ring of its outlines, in stream order,
as this reader of the shapefile counts them (what a trailer walk of the
resource must give).

The outlines are packed as `generate` packs its country vectors, and its
shapefile reader and catalogue writer are used, so both scripts describe
one catalogue. Run it after `generate`:
  server/catalogue/generate OUT && server/catalogue/vectors.py OUT
"""
import argparse
import importlib.machinery
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def load_generate():
    loader = importlib.machinery.SourceFileLoader("catalogue_generate", os.path.join(HERE, "generate"))
    spec = importlib.util.spec_from_loader("catalogue_generate", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


gen = load_generate()


def tiled_meta(rect, title, tiling):
    # Attributes are written in brackets, as the reader takes them.
    return ("(meta\n (category \"vector\")\n ([file type=\"qn\"])\n %s\n (modify 1)\n"
            " ([base-unit uri=\"../../units/degree.bu\" unit=\"deg\"])\n %s\n ([bib %s] ([dc:title data=%s])))\n"
            % (gen.mr(*rect), tiling, gen.BIB, gen.q(title)))


def vector_data(rings):
    blob = gen.trailer_stream(rings)
    # The reader takes a raw value's length in hexadecimal.
    return b"(vector (p2d-trailer #%x#" % len(blob) + blob + b"))\n"


def land_mask(countries, width, height):
    """A width x height greyscale PGM of the land (255) and sea (40) of the
    whole world, north up; one row of rings tested per scan line."""
    pixels = bytearray()
    for row in range(height):
        y = 90 - (row + 0.5) * 180.0 / height
        crossing = [ring for rings in countries for ring in rings
                    if min(p[1] for p in ring) <= y <= max(p[1] for p in ring)]
        for column in range(width):
            x = -180 + (column + 0.5) * 360.0 / width
            pixels.append(255 if any(gen.inside((x, y), ring) for ring in crossing) else 40)
    return b"P5\n%d %d\n255\n" % (width, height) + bytes(pixels)


def raster_meta(width, height, levels):
    return ("(meta\n (category \"luster\")\n ([file type=\"r64\"] \"world.r64\")\n"
            " (r64 (type \"G8\") (rect (%d %d)) (level %d))\n"
            " (scale (/ 1.0 25000.0))\n (scan-resolution 0.01)\n %s\n (modify 1)\n"
            " ([base-unit uri=\"../units/degree.bu\" unit=\"deg\"])\n ([bib %s] ([dc:title data=%s])))\n"
            % (width, height, levels, gen.mr(-180, -90, 180, 90), gen.BIB, gen.q("Land of the world")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=gen.DEFAULT_DATA, help="the Natural Earth folder")
    parser.add_argument("--counts", help="write the outline point counts here")
    parser.add_argument("--mask-width", type=int, default=1001, help="width of the raster's finest level")
    parser.add_argument("catalogue", help="a catalogue folder written by generate")
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.catalogue, "routing.qn")):
        sys.exit("%s is not a catalogue (no routing.qn)" % args.catalogue)
    records = gen.dbf_records(os.path.join(args.data, "naturalearth_lowres.dbf"))
    shapes = gen.shp_shapes(os.path.join(args.data, "naturalearth_lowres.shp"))
    countries = [(r, s[1]) for r, s in zip(records, shapes) if s[0] == 5]
    all_rings = [ring for _, rings in countries for ring in rings]
    world = gen.bounds([p for ring in all_rings for p in ring])
    japan = [rings for r, rings in countries if r.get("iso_a3") == "JPN"]
    if not japan:
        sys.exit("Japan is missing from the shapefile")
    japan_rings = japan[0]

    cat = gen.Catalogue(args.catalogue)
    made = [
        ("/vector/tiles/world.pp", all_rings, tiled_meta(world, "Countries, pyramid", "(level 4)\n (resolution 4.0)")),
        ("/vector/tiles/world.til", all_rings,
         tiled_meta(world, "Countries, tiles", "(pitch-x 128.0)\n (pitch-y 128.0)\n (resolution 8.0)")),
        ("/vector/tiles/japan.vct", japan_rings,
         tiled_meta(gen.bounds([p for ring in japan_rings for p in ring]), "Japan", "")),
    ]
    for path, rings, meta in made:
        cat.write(path, vector_data(rings), binary=True)
        cat.write(path + ".meta", meta)
    width = args.mask_width
    height = (width + 1) // 2
    cat.write("/luster/world.r64", land_mask([rings for _, rings in countries], width, height), binary=True)
    cat.write("/luster/world.lst.meta", raster_meta(width, height, 3))
    cat.write("/luster/world.lst", "(luster)\n")
    if args.counts:
        with open(args.counts, "w") as out:
            for path, rings, _ in made:
                out.write("%s %s\n" % (path, " ".join(str(len(ring)) for ring in rings)))
    print("%s: %d vector resources and 1 raster added" % (args.catalogue, len(made)))


if __name__ == "__main__":
    main()
