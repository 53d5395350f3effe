#!/usr/bin/env python3
"""Adds the world's shorelines and cities to a catalogue written by
`generate`, and lists them with the country vectors in the children index
of the world coordinate system.

  world_layers.py [--zones FILE] CATALOGUE

CATALOGUE gains:
  /world/coast_c.vct[.meta]  the GSHHG crude shorelines (`gmt coast -Rd -Dc
                             -W -M`), one open polyline per segment, in a
                             trailer stream
  /world/coast_l.vct[.meta]  the same at low resolution (`-Dl`)
  /world/cities.vct[.meta]   one mark per line of tzdata's zone1970.tab, at
                             the zone's principal location, with the
                             picture icons/city.gif; the marks carry no
                             information of their own: a click or a label
                             asks GetInfo for it
  /world/cities.vct.info     the cities' information as GetInfo serves it:
                             zone id, country codes and coordinates (the
                             zone Asia/Seoul names a URL instead)
  /vector/countries/jpn.vct[.meta|.info]
                             Japan's outline and information, when the
                             catalogue's own countries leave it out
  /icons/city.gif            a 9 x 9 GIF89a: a red dot on a transparent
                             ground
  /maps/world_world.map      the identity map of the world system, through
                             which its children are drawn
  /world/world.crd.chi       (rewritten) every /vector/countries/*.vct of
                             the catalogue, the two shorelines and the
                             cities, each through the identity map

`gmt` with the gmt-gshhg-low data must be installed. Run it after
`generate`:
  server/catalogue/generate OUT && server/catalogue/world_layers.py OUT
"""
import argparse
import importlib.machinery
import importlib.util
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ZONES = "/usr/share/zoneinfo/zone1970.tab"

# The files this script writes, relative to the catalogue (the generator's
# own check leaves them to this script's check).
OUTPUTS = ["world/coast_c.vct", "world/coast_c.vct.meta", "world/coast_l.vct", "world/coast_l.vct.meta",
           "world/cities.vct", "world/cities.vct.meta", "world/cities.vct.info", "icons/city.gif",
           "maps/world_world.map", "maps/world_world.map.meta", "world/world.crd.chi",
           "vector/countries/jpn.vct", "vector/countries/jpn.vct.meta", "vector/countries/jpn.vct.info"]

# The countries the world's children always include (ISO codes): the
# click demonstrations need Japan whatever the catalogue's count.
ALWAYS_COUNTRIES = ["JPN"]

# The zone whose information is a URL (scheme "uri") rather than fields.
URI_ZONE = "Asia/Seoul"


def load_generate():
    loader = importlib.machinery.SourceFileLoader("catalogue_generate", os.path.join(HERE, "generate"))
    spec = importlib.util.spec_from_loader("catalogue_generate", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


gen = load_generate()


# ---- Shorelines ----

def gmt_segments(resolution):
    """The segments of `gmt coast -Rd -D<resolution> -W -M` as point lists."""
    # gmt leaves a history file in its working folder: give it its own.
    with tempfile.TemporaryDirectory() as folder:
        out = subprocess.run(["gmt", "coast", "-Rd", "-D" + resolution, "-W", "-M"], cwd=folder, check=True,
                             capture_output=True, text=True).stdout
    segments = []
    for line in out.splitlines():
        if line.startswith(">"):
            segments.append([])
        elif line.strip() and segments:
            x, y = line.split()[:2]
            segments[-1].append((float(x), float(y)))
    return [s for s in segments if s]


def coast_stream(segments):
    """A colour record (dark blue line, no fill), then one long open point
    list per segment, its points numbered from 0."""
    out = [struct.pack(">BBHffff", 1, 0, 1, 0.1, 0.2, 0.5, 1.0),
           struct.pack(">BBHffff", 1, 0, 2, 0.0, 0.0, 0.0, 0.0)]
    for code, points in enumerate(segments):
        out.append(struct.pack(">BBHHHII", 3, 2, 2, 1, 0, len(points), code))
        for n, (x, y) in enumerate(points):
            out.append(struct.pack(">BBHIff", 0, 0, 0, n, x, y))
    return zlib.compress(b"".join(out), 9)


# ---- Cities ----

def zone_locations(path):
    """(zone id, country codes, lon, lat) per line of zone1970.tab."""
    rows = []
    for line in open(path, encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        codes, coordinates, zone = line.rstrip("\n").split("\t")[:3]
        m = re.fullmatch(r"([+-])(\d{2})(\d{2})(\d{2})?([+-])(\d{3})(\d{2})(\d{2})?", coordinates)
        if m is None:
            sys.exit("unreadable coordinates %r" % coordinates)
        lat = (int(m.group(2)) + int(m.group(3)) / 60 + int(m.group(4) or 0) / 3600) * (1 if m.group(1) == "+" else -1)
        lon = (int(m.group(6)) + int(m.group(7)) / 60 + int(m.group(8) or 0) / 3600) * (1 if m.group(5) == "+" else -1)
        rows.append((zone, codes.split(","), lon, lat))
    return rows


def cities_document(zones):
    """The marks alone. An information element in the data would make each
    city's information ready as the vector loads, so that a click or a
    label never asks the server; the information table beside the vector
    is where it comes from instead."""
    lines = ["(vector"]
    for code, (zone, countries, lon, lat) in enumerate(zones, 1):
        lines.append(' ([mark img="../icons/city.gif" code="%d"] %s %s)' % (code, gen.num(lon), gen.num(lat)))
    return "\n".join(lines) + ")\n"


def cities_information(zones):
    """The cities' information table: per mark code its zone, country
    codes and location."""
    entries = []
    for code, (zone, countries, lon, lat) in enumerate(zones, 1):
        if zone == URI_ZONE:
            information = '([information scheme="uri" name=%s] %s)' % (
                gen.q(zone), gen.q("https://www.iana.org/time-zones#" + zone))
        else:
            information = ('([information scheme="null" name=%s] ([zone data=%s]) ([countries data=%s])'
                           ' ([location data=%s]))' % (gen.q(zone), gen.q(zone), gen.q(" ".join(countries)),
                                                       gen.q("%s %s" % (gen.num(lon), gen.num(lat)))))
        entries.append((code, information))
    return gen.info_table(entries)


def add_countries(cat, out, data_dir):
    """Writes the countries of ALWAYS_COUNTRIES that the catalogue lacks."""
    records = gen.dbf_records(os.path.join(data_dir, "naturalearth_lowres.dbf"))
    shapes = gen.shp_shapes(os.path.join(data_dir, "naturalearth_lowres.shp"))
    for record, (kind, rings) in zip(records, shapes):
        iso = record.get("iso_a3", "")
        name = gen.slug(iso)
        path = "/vector/countries/%s.vct" % name
        if iso not in ALWAYS_COUNTRIES or kind != 5 or os.path.exists(os.path.join(out, path.lstrip("/"))):
            continue
        points = [p for ring in rings for p in ring]
        cat.write(path, gen.trailer_document(gen.trailer_stream(rings)), binary=True)
        cat.write(path + ".meta", gen.vector_meta(gen.bounds(points), record.get("name", name), True))
        cat.write(path + ".info", gen.info_table((code, gen.country_information(record)) for code in range(len(rings))))


def gif_lzw(indices, min_code_size):
    """LZW codes that never grow the table: a clear code before every two
    pixels keeps every code min_code_size + 1 bits wide."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    width = min_code_size + 1
    codes = []
    for i in range(0, len(indices), 2):
        codes.append(clear)
        codes.extend(indices[i:i + 2])
    codes.append(end)
    bits = 0
    count = 0
    out = bytearray()
    for c in codes:
        bits |= c << count
        count += width
        while count >= 8:
            out.append(bits & 0xff)
            bits >>= 8
            count -= 8
    if count:
        out.append(bits & 0xff)
    blocks = bytearray()
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes([min_code_size]) + bytes(blocks) + b"\x00"


def city_gif():
    """9 x 9: a red disc with a dark rim on a transparent ground (index 0)."""
    size = 9
    palette = [(255, 0, 255), (200, 0, 0), (60, 0, 0), (255, 255, 255)]
    pixels = []
    for y in range(size):
        for x in range(size):
            d = (x - 4) ** 2 + (y - 4) ** 2
            pixels.append(0 if d > 16 else 2 if d > 9 else 3 if d <= 1 else 1)
    head = b"GIF89a" + struct.pack("<HHBBB", size, size, 0x81, 0, 0)
    colours = b"".join(bytes(c) for c in palette)
    control = b"\x21\xf9\x04\x01\x00\x00\x00\x00"  # transparent index 0
    image = b"\x2c" + struct.pack("<HHHHB", 0, 0, size, size, 0)
    return head + colours + control + image + gif_lzw(pixels, 2) + b"\x3b"


# ---- Children index ----

def meta_rect(path):
    m = re.search(r"\(mr \(\(([-\d.]+) ([-\d.]+)\) \(([-\d.]+) ([-\d.]+)\)\)\)", open(path).read())
    return tuple(float(v) for v in m.groups())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zones", default=ZONES, help="tzdata's zone1970.tab")
    parser.add_argument("--data", default=gen.DEFAULT_DATA, help="the Natural Earth folder")
    parser.add_argument("out", help="a catalogue written by generate")
    args = parser.parse_args()
    cat = gen.Catalogue(args.out)
    world = (-180.0, -90.0, 180.0, 90.0)
    records = []
    add_countries(cat, args.out, args.data)
    countries = os.path.join(args.out, "vector", "countries")
    for name in sorted(os.listdir(countries)) if os.path.isdir(countries) else []:
        if name.endswith(".vct"):
            path = "/vector/countries/" + name
            records.append(("/world/world.crd", path, "/maps/world_world.map", 1,
                            meta_rect(os.path.join(countries, name + ".meta"))))
    # The crude shorelines show while the view is coarser than about 4
    # cells a degree, the low ones from there on: a child shows while the
    # view's coarsest sample is within about the first value of its
    # resolution element and its finest reaches about the second.
    for resolution, title, visible in (("c", "crude", "(v (resolution 4.0 0.0))"),
                                       ("l", "low", "(v (resolution 0.0 4.0))")):
        path = "/world/coast_%s.vct" % resolution
        meta = gen.vector_meta(world, "GSHHG %s shorelines" % title).replace("../../units/", "../units/")
        meta = meta.replace(" (modify 1)\n", " %s\n (modify 1)\n" % visible)
        cat.write(path, gen.trailer_document(coast_stream(gmt_segments(resolution))), binary=True)
        cat.write(path + ".meta", meta)
        records.append(("/world/world.crd", path, "/maps/world_world.map", 1, world))
    zones = zone_locations(args.zones)
    cat.write("/world/cities.vct", cities_document(zones))
    cat.write("/world/cities.vct.meta",
              gen.vector_meta(world, "Time zone cities", True).replace("../../", "../"))
    cat.write("/world/cities.vct.info", cities_information(zones))
    records.append(("/world/world.crd", "/world/cities.vct", "/maps/world_world.map", 1, world))
    cat.write("/icons/city.gif", city_gif(), binary=True)
    corners = [(-180.0, -90.0), (180.0, -90.0), (-180.0, 90.0), (180.0, 90.0)]
    cat.write("/maps/world_world.map", gen.grid_map(corners, corners, 2, 2, True))
    cat.write("/maps/world_world.map.meta",
              gen.map_meta("../world/world.crd", "../world/world.crd", world, "../units/degree.bu", "deg",
                           "World degrees to themselves"))
    cat.write("/world/world.crd.chi", gen.children_index(records))


if __name__ == "__main__":
    main()
