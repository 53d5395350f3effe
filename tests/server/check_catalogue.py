#!/usr/bin/env python3
"""Checks the catalogue generator: the committed default catalogue is what
the generator makes now; a small catalogue has the resources asked for;
the maps' control points agree with PROJ's `proj`/`invproj` (a tool the
generator does not use); triangles, children indexes and the routing
table name what exists; country trailer streams inflate to the rings of
the shapefile.

  check_catalogue.py GENERATOR DEFAULT_CATALOGUE NATURAL_EARTH_DIR
"""
import filecmp
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run_generator(generator, out, count):
    subprocess.run([sys.executable, generator, "--count", str(count), out], check=True, capture_output=True)


def world_layer_files(generator):
    """The files world_layers.py, lumps.py and tiles.py add to the catalogue (their
    own check in scripts/test.d compares them)."""
    import importlib.machinery
    import importlib.util
    files = set()
    for script in ("world_layers.py", "lumps.py", "tiles.py"):
        path = os.path.join(os.path.dirname(generator), script)
        if not os.path.exists(path):
            continue
        loader = importlib.machinery.SourceFileLoader(script[:-3], path)
        spec = importlib.util.spec_from_loader(script[:-3], loader)
        module = importlib.util.module_from_spec(spec)
        loader.exec_module(module)
        files |= set(module.OUTPUTS)
    return files


def same_tree(a, b, skip=frozenset(), prefix=""):
    comparison = filecmp.dircmp(a, b)
    differences = comparison.left_only + comparison.right_only + comparison.diff_files + comparison.funny_files
    differences = [d for d in differences if prefix + d not in skip and not any(s.startswith(prefix + d + "/") for s in skip)]
    for name, sub in comparison.subdirs.items():
        differences += [name + "/" + d for d in same_tree(os.path.join(a, name), os.path.join(b, name), skip,
                                                          prefix + name + "/")]
    return differences


def proj(argv, points):
    text = "".join("%.10f %.10f\n" % p for p in points)
    out = subprocess.run(argv, input=text, capture_output=True, text=True, check=True).stdout
    return [tuple(float(v) for v in line.split()[:2]) for line in out.splitlines()]


def map_points(path):
    text = open(path).read()
    # The map tags evaluate their arguments: the points are quoted lists.
    points = re.findall(r'\(point-map "(p\d+)" \(quote \(([-\d.]+) ([-\d.]+)\)\) \(quote \(([-\d.]+) ([-\d.]+)\)\)\)',
                        text)
    triangles = re.findall(r'\(triangle-map "(p\d+)" "(p\d+)" "(p\d+)"\)', text)
    return {p[0]: (float(p[1]), float(p[2]), float(p[3]), float(p[4])) for p in points}, triangles


JAPAN_TM = "+proj=tmerc +lat_0=36 +lon_0=137 +k=0.9999 +x_0=0 +y_0=0 +ellps=GRS80 +units=m".split()
SITE_TM = "+proj=tmerc +lat_0=35.6812 +lon_0=139.7671 +k=1 +x_0=1000 +y_0=1000 +ellps=GRS80 +units=m".split()


def check_maps(root):
    points, triangles = map_points(os.path.join(root, "maps/world_jp-tm.map"))
    check(len(points) == 25 and len(triangles) == 32, "world map: %d points, %d triangles" % (len(points), len(triangles)))
    ids = sorted(points)
    projected = proj(["proj", "-f", "%.6f"] + JAPAN_TM, [(points[i][0], points[i][1]) for i in ids])
    for i, (x, y) in zip(ids, projected):
        check(abs(x - points[i][2]) < 1e-3 and abs(y - points[i][3]) < 1e-3,
              "world map %s: proj gives %f %f, the map %f %f" % (i, x, y, points[i][2], points[i][3]))
    for triangle in triangles:
        check(all(p in points for p in triangle), "world map triangle %s names a missing point" % (triangle,))
    points, triangles = map_points(os.path.join(root, "maps/site_jp-tm.map"))
    check(len(points) == 9 and len(triangles) == 8, "site map: %d points, %d triangles" % (len(points), len(triangles)))
    ids = sorted(points)
    lonlat = proj(["invproj", "-f", "%.12f"] + SITE_TM, [(points[i][0], points[i][1]) for i in ids])
    projected = proj(["proj", "-f", "%.6f"] + JAPAN_TM, lonlat)
    for i, (x, y) in zip(ids, projected):
        check(abs(x - points[i][2]) < 1e-3 and abs(y - points[i][3]) < 1e-3,
              "site map %s: proj gives %f %f, the map %f %f" % (i, x, y, points[i][2], points[i][3]))
    # The site's corner (0, 0) is about 1 km west and south of Tokyo Station.
    station = proj(["invproj", "-f", "%.9f"] + SITE_TM, [(1000.0, 1000.0)])[0]
    check(abs(station[0] - 139.7671) < 1e-6 and abs(station[1] - 35.6812) < 1e-6, "site centre %s" % (station,))


def check_links(root):
    for folder, _, files in os.walk(root):
        for name in files:
            if not name.endswith(".chi"):
                continue
            text = open(os.path.join(folder, name)).read()
            check(text.startswith("(cindex "), "%s has no cindex" % name)
            for url in re.findall(r'"@ORIGIN@(/[^"]*)"', text):
                check(os.path.isfile(os.path.join(root, url.lstrip("/"))), "%s names missing %s" % (name, url))
    routes = open(os.path.join(root, "routing.qn")).read()
    paths = re.findall(r'"(/[^"]*)"', routes)
    check(len(paths) == 6, "routing.qn holds %d paths" % len(paths))
    for path in paths:
        check(os.path.isfile(os.path.join(root, path.lstrip("/"))), "routing.qn names missing %s" % path)
    unit = open(os.path.join(root, "units/degree.bu")).read()
    factor = float(re.search(r"\] ([\d.]+) 1\)", unit).group(1))
    check(abs(factor - 111319.490793) < 1e-5, "degree factor %s" % factor)


def shapefile_rings(path):
    data = open(path, "rb").read()
    at = 100
    rings = []
    while at + 8 <= len(data):
        _, words = struct.unpack(">ii", data[at:at + 8])
        body = data[at + 8:at + 8 + 2 * words]
        at += 8 + 2 * words
        if struct.unpack("<i", body[:4])[0] not in (5, 15, 25):
            rings.append(None)
            continue
        parts, count = struct.unpack("<ii", body[36:44])
        offsets = list(struct.unpack("<%di" % parts, body[44:44 + 4 * parts])) + [count]
        rings.append([offsets[i + 1] - offsets[i] for i in range(parts)])
    return rings


def check_trailers(root, data_dir):
    expected = sorted(tuple(r) for r in shapefile_rings(os.path.join(data_dir, "naturalearth_lowres.shp")) if r)
    folder = os.path.join(root, "vector/countries")
    seen = 0
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".vct"):
            continue
        data = open(os.path.join(folder, name), "rb").read()
        match = re.match(rb"\(vector \(p2d-trailer #([0-9a-f]+)#", data)
        check(match is not None, "%s: no trailer head" % name)
        if match is None:
            continue
        length = int(match.group(1), 16)
        blob = data[match.end():match.end() + length]
        check(data[match.end() + length:] == b"))\n", "%s: the raw block's length is wrong" % name)
        stream = zlib.decompress(blob)
        at = 20  # after the colour record
        rings = []
        while at < len(stream):
            kind = stream[at]
            check(kind == 3, "%s: record kind %d where a ring starts" % (name, kind))
            count = struct.unpack(">I", stream[at + 8:at + 12])[0]
            rings.append(count)
            at += 16 + 16 * count
        check(at == len(stream), "%s: the stream ends inside a record" % name)
        check(tuple(rings) in expected, "%s: rings %s are no country's of the shapefile" % (name, rings[:4]))
        seen += 1
    return seen


def check_cities(root, data_dir):
    """Every city document holds one point, the city's from the shapefile."""
    data = open(os.path.join(data_dir, "naturalearth_cities.shp"), "rb").read()
    places = set()
    at = 100
    while at + 8 <= len(data):
        _, words = struct.unpack(">ii", data[at:at + 8])
        body = data[at + 8:at + 8 + 2 * words]
        at += 8 + 2 * words
        if struct.unpack("<i", body[:4])[0] == 1:
            x, y = struct.unpack("<dd", body[4:20])
            places.add(struct.unpack(">ff", struct.pack(">ff", x, y)))
    folder = os.path.join(root, "vector/cities")
    seen = 0
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".vct"):
            continue
        data = open(os.path.join(folder, name), "rb").read()
        match = re.match(rb"\(vector \(p2d-trailer #([0-9a-f]+)#", data)
        check(match is not None, "%s: no trailer head" % name)
        if match is None:
            continue
        stream = zlib.decompress(data[match.end():match.end() + int(match.group(1), 16)])
        check(len(stream) == 20 + 12 + 12 and stream[20] == 2, "%s: not one short point list" % name)
        count = struct.unpack(">h", stream[26:28])[0]
        point = struct.unpack(">ff", stream[36:44])
        check(count == 1 and point in places, "%s: point %s is no city of the shapefile" % (name, point))
        seen += 1
    return seen


def count_resources(root, skip=frozenset()):
    counts = {}
    for folder, _, files in os.walk(root):
        for name in files:
            if os.path.relpath(os.path.join(folder, name), root) in skip:
                continue
            if name.endswith(".meta"):
                text = open(os.path.join(folder, name)).read()
                category = re.search(r'\(category "(\w+)"\)', text).group(1)
                counts[category] = counts.get(category, 0) + 1
                check(os.path.isfile(os.path.join(folder, name[:-5])), "%s has no data document" % name)
                check("(mr ((" in text, "%s has no mr" % name)
    return counts


def main():
    generator, default, data_dir = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as temp:
        fresh = os.path.join(temp, "default")
        run_generator(generator, fresh, 200)
        differences = same_tree(fresh, default, world_layer_files(generator))
        check(not differences, "the committed catalogue differs from a fresh one: %s" % differences[:5])
        small = os.path.join(temp, "small")
        run_generator(generator, small, 30)
        counts = count_resources(small)
        check(counts == {"coordinate": 3, "map": 2, "vector": 19, "luster": 6}, "30 resources: %s" % counts)
        counts = count_resources(default, world_layer_files(generator))
        check(sum(counts.values()) == 200 and set(counts) == {"coordinate", "map", "vector", "luster"},
              "default: %s" % counts)
        check_maps(default)
        check_links(default)
        # 74 from the generator, Japan added by world_layers.py.
        check(check_trailers(default, data_dir) == 75, "default: not 75 countries")
        check(check_cities(default, data_dir) == 73, "default: not 73 cities")
        index = open(os.path.join(default, "index.qn")).read()
        listed = re.findall(r'"(/[^"]*)"', index)
        check(len(listed) == 200 and len(set(listed)) == 200, "index.qn lists %d paths" % len(listed))
        for path in listed:
            check(os.path.isfile(os.path.join(default, path.lstrip("/") + ".meta")), "index.qn: no meta of %s" % path)
        # Regenerating keeps the folder (a running server holds it open) and
        # drops what the new catalogue does not have.
        inode = os.stat(small).st_ino
        open(os.path.join(small, "stale.crd"), "w").close()
        run_generator(generator, small, 20)
        check(os.stat(small).st_ino == inode, "regenerating made a new folder")
        check(not os.path.exists(os.path.join(small, "stale.crd")), "a stale file survived regenerating")
        check(sum(count_resources(small).values()) == 20, "20 resources after regenerating")
        refused = subprocess.run([sys.executable, generator, "--count", "4", os.path.join(temp, "x")],
                                 capture_output=True, text=True)
        check(refused.returncode != 0 and "at least 5" in refused.stderr, "--count 4 was accepted")
    for failure in failures[:30]:
        print("FAIL:", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
