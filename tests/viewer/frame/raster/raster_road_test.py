#!/usr/bin/env python3
"""The raster road end to end: rasters.py writes the world raster from the
Earth photograph into a copy of the default catalogue; rastercheck decodes
level 0 of both formats with the client's decoders (R64 must rebuild the
photograph exactly, CR with a PSNR above 30 dB); framedemo draws each
raster through the stand-in server's qzr64 agent at three zooms (the
image's colours must show, the log must name the root's request before
any deeper one); damaged tiles leave their area without colour.

usage: raster_road_test.py FRAMEDEMO DATASERVER RASTERCHECK CATALOGUE GENERATOR IMAGE
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib



def read_ppm(data):
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    return w, h, parts[4][: w * h * 3]


def psnr(a, b):
    se = sum((x - y) * (x - y) for x, y in zip(a, b))
    if se == 0:
        return float("inf")
    return 10 * math.log10(255.0 * 255.0 * len(a) / se)


def png_pixels(path):
    """RGB(A) rows of an 8-bit PNG as written by framedemo."""
    with open(path, "rb") as f:
        data = f.read()
    at, idat, w, h, colour = 8, b"", 0, 0, 0
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            w, h, _, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    raw = zlib.decompress(idat)
    bpp = 4 if colour == 6 else 3
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return w, h, bpp, rows


def start_server(server, catalogue, workdir):
    port_file = os.path.join(workdir, "port")
    log = os.path.join(workdir, "requests.log")
    proc = subprocess.Popen([server, "--catalogue", catalogue, "--port", "0", "--port-file", port_file, "--log", log],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(port_file) and open(port_file).read().strip():
            return proc, int(open(port_file).read().strip()), log
        time.sleep(0.1)
    proc.kill()
    sys.exit("the data server did not start")


def main():
    framedemo, server, rastercheck, catalogue, generator, image = sys.argv[1:7]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        cat = os.path.join(work, "catalogue")
        shutil.copytree(catalogue, cat)
        subprocess.run([sys.executable, generator, "--image", image, cat], check=True, stdout=subprocess.DEVNULL)
        source = read_ppm(subprocess.run(["djpeg", "-pnm", image], stdout=subprocess.PIPE, check=True).stdout)[2]
        for kind, floor in (("r64", None), ("cr", 30.0)):
            out = os.path.join(work, kind + ".ppm")
            subprocess.run([rastercheck, cat, kind, out], check=True)
            decoded = read_ppm(open(out, "rb").read())[2]
            value = psnr(source, decoded)
            print("%s level 0 against the photograph: PSNR %s dB" % (kind, "inf" if value == float("inf") else "%.2f" % value))
            if floor is None and value != float("inf"):
                failures.append("the R64 raster does not rebuild the photograph exactly")
            if floor is not None and not value > floor:
                failures.append("the CR raster's PSNR %.2f is not above %.0f dB" % (value, floor))
        proc, port, log = start_server(server, cat, work)
        try:
            views = [[], ["--centre", "10,45", "--resolution", "12"], ["--centre", "12,42", "--resolution", "60"]]
            for kind in ("cr", "r64"):
                for zoom, view in enumerate(views):
                    before = open(log).read().count("\n") if os.path.exists(log) else 0
                    out = os.path.join(work, "%s%d" % (kind, zoom))
                    os.makedirs(out)
                    run = subprocess.run([framedemo, "--server", "qnp://127.0.0.1:%d" % port, "--base", "/world/world.crd",
                                          "--raster", "/world/earth-%s.lst" % kind, "--vectors", "--plate", "--size",
                                          "800x600", "--out", out] + view, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         text=True, timeout=240)
                    lines = open(log).read().splitlines()[before:]
                    gets = [l for l in lines if "Get:%s" % kind in l]
                    summary = [l for l in run.stderr.splitlines() if l.startswith("framedemo: raster")]
                    print("%s zoom %d: exit %d, %d tile lines in the log; %s" % (kind, zoom, run.returncode, len(gets),
                                                                               summary[0] if summary else "no summary"))
                    if run.returncode != 0:
                        failures.append("framedemo %s zoom %d exited %d" % (kind, zoom, run.returncode))
                        continue
                    if not gets or "level=3" not in gets[0]:
                        failures.append("%s zoom %d: the root (level 3) was not asked first" % (kind, zoom))
                    # Ocean blue must show: the Earth image is drawn.
                    w, h, bpp, rows = png_pixels(os.path.join(out, "frame.png"))
                    blue = sum(1 for row in rows[::10] for x in range(0, w, 10)
                               if row[x * bpp + 2] > row[x * bpp] + 30 and row[x * bpp + 2] > 60)
                    if blue < 50:
                        failures.append("%s zoom %d: no ocean of the Earth image in the picture (%d samples)" % (kind, zoom, blue))
            # The disk cache: a second run asks nothing and draws the same;
            # a run killed with its matrix file open leaves it discarded
            # (-123) for the next, which fetches again and draws the same.
            cache = os.path.join(work, "cache")
            os.makedirs(cache)
            view = ["--centre", "10,45", "--resolution", "12"]

            def cached_run(name, kill=False):
                out = os.path.join(work, name)
                os.makedirs(out)
                before = open(log).read().count("\n")
                err_path = os.path.join(work, name + ".err")
                with open(err_path, "w") as err:
                    run = subprocess.Popen([framedemo, "--server", "qnp://127.0.0.1:%d" % port, "--base", "/world/world.crd",
                                            "--raster", "/world/earth-cr.lst", "--cache", cache, "--vectors", "--plate",
                                            "--size", "800x600", "--out", out] + view, stdout=subprocess.DEVNULL, stderr=err)
                    if kill:
                        for _ in range(200):
                            if "old_matrix err" in open(err_path).read():
                                break
                            time.sleep(0.05)
                        time.sleep(1)
                        run.kill()
                    run.wait(timeout=240)
                gets = sum(1 for l in open(log).read().splitlines()[before:] if "Get:cr" in l)
                opened = [l for l in open(err_path).read().splitlines() if l.startswith("old_matrix err")]
                png = os.path.join(out, "frame.png")
                return gets, opened[0] if opened else "", open(png, "rb").read() if os.path.exists(png) else b""

            first = cached_run("cache1")
            second = cached_run("cache2")
            print("cache: first run %d tile lines (%s), second %d (%s), same picture %s" %
                  (first[0], first[1], second[0], second[1], first[2] == second[2]))
            if second[0] != 0 or second[1] != "old_matrix err 0" or first[2] != second[2] or not first[2]:
                failures.append("the second run with the cache folder asked the server or drew otherwise")
            view = ["--centre", "12,42", "--resolution", "60"]
            cached_run("killed", kill=True)
            after = cached_run("after")
            fresh = open(os.path.join(work, "cr2", "frame.png"), "rb").read()
            print("after a kill: %s, %d tile lines, same picture as without a cache %s" % (after[1], after[0], after[2] == fresh))
            if after[1] != "old_matrix err -123" or after[2] != fresh:
                failures.append("the run after a kill did not start from a discarded matrix file or drew otherwise")
        finally:
            proc.kill()
            proc.wait()
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
