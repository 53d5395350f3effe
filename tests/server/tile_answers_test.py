"""The tile answers of the stand-in data server, through `qn` as the client.

  tile_answers_test.py DATASERVER QN CATALOGUE

- the kind-2 body (Sequence () (Define path P) (Define sq ...) (List "ok"
  F)) answers ("ok" (RAW ...)), one raw value per level; the request log
  names each level with the points it cut out of the level's tile files,
  which equal this script's own count of the points inside the square;
- the size-tested form answers ("large" SIZE) above its limit and ("ok"
  ...) below it;
- a level the pyramid lacks, a square that is no ((X0 Y0) (X1 Y1)), and
  a square of too many tiles answer errors;
- (Get PATH ("center" X Y)) answers the QN tile holding the point, and a
  tile without cities an empty (vector);
- with --throughput the answer waits its size / throughput seconds.
"""
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from dataserver import start_dataserver, stop_dataserver  # noqa: E402

failures = []


def check(ok, message):
    if not ok:
        failures.append(message)


def points_inside(catalogue, level, square):
    """This script's count of the level's points inside the closed square."""
    x0, y0, x1, y1 = square
    folder = os.path.join(catalogue, "world/coast.pp.d/%d" % level)
    count = 0
    for name in os.listdir(folder):
        data = zlib.decompress(open(os.path.join(folder, name), "rb").read())
        at = 0
        while at < len(data):
            if data[at] == 1:
                at += 20
                continue
            n = struct.unpack(">I", data[at + 8:at + 12])[0]
            for i in range(n):
                x, y = struct.unpack(">ff", data[at + 16 + 16 * i + 8:at + 16 + 16 * i + 16])
                count += x0 <= x <= x1 and y0 <= y <= y1
            at += 16 + 16 * n
    return count


def body(square, levels, limit=None):
    sq = "(List (List %r %r) (List %r %r))" % square
    fetches = "(List %s)" % " ".join('([Get format="binary"] path %d sq)' % l for l in levels)
    if limit is None:
        return '(Sequence () (Define path "/world/coast.pp") (Define sq %s) (List "ok" %s))' % (sq, fetches)
    return ('(Sequence () (Define path "/world/coast.pp") (Define sq %s) (Define result %s) (Define s (GetSize result))'
            ' (If (> %d s) (Then (List "ok" result)) (Else (List "large" s))))' % (sq, fetches, limit))


def run(server, qn, catalogue, work, forms, name, extra=()):
    process, port, log = start_dataserver(server, catalogue, work, name=name, extra=extra)
    try:
        script = ['(Define b (OpenInterpreter "connect" () (HostName "127.0.0.1") (Port %s)))' % port,
                  '(Remote b (SetAgent "qzpdbp" "user"))'] + forms + ["(CloseInterpreter b)"]
        started = time.monotonic()
        out = subprocess.run([qn], input="\n".join(script) + "\n", capture_output=True, text=True, timeout=120,
                             errors="replace").stdout
        return out, open(log).read(), time.monotonic() - started
    finally:
        stop_dataserver(process)


def main():
    server, qn, catalogue = sys.argv[1:4]
    japan = (120.0, 20.0, 150.0, 50.0)
    with tempfile.TemporaryDirectory() as work:
        # The answers are printed through their shape, never their bytes.
        shape = '(Remote b (Sequence () (Define r %s) (List (car r) (ListLength (car (cdr r))) (GetSize r))))'
        forms = [shape % body(japan, [2, 1, 0]),
                 '(Remote b (Sequence () (Define r %s) (List (car r) (car (cdr r)))))' % body(japan, [1], 8000),
                 shape % body(japan, [2], 1000000),
                 '(Remote b ([Get format="binary"] "/world/coast.pp" 3 (List (List 0 0) (List 1 1))))',
                 '(Remote b ([Get format="binary"] "/world/coast.pp" 0 (List (List 0 0))))',
                 '(Remote b ([Get format="binary"] "/world/coast.pp" 0 (List (List -1e9 0) (List 1e9 1))))',
                 '(Remote b (Get "/world/cities.til" (List "center" 139.7 35.6)))',
                 '(Remote b (Get "/world/cities.til" (List "center" -150.0 -80.0)))',
                 '(Remote b (Get "/world/cities.til" (List "center" "x" 1)))']
        out, log, _ = run(server, qn, catalogue, work, forms, "answers")
        lines = [l for l in out.splitlines() if l.startswith("(") or l.startswith(" (")]
        check(any(re.match(r'\("ok" 3 \d+\)', l) for l in lines), "the unlimited body: %s" % lines[:3])
        large = [l for l in lines if l.startswith('("large"')]
        check(len(large) == 1 and int(re.search(r"\d+", large[0]).group()) > 8000, "the size-tested body: %s" % large)
        check(any(re.match(r'\("ok" 1 \d+\)', l) for l in lines), "the size-tested body under its limit: %s" % lines)
        check("no such level" in out, "level 3 of a 3-level pyramid: %s" % out[-2000:])
        check("(Get PATH LEVEL ((X0 Y0) (X1 Y1)))" in out, "a square of one point")
        check("a square of more than 64 tiles" in out, "a square of too many tiles")
        check('((tile 45 35) (vector ([mark img="../icons/city.gif" code="149"]' in out, "Tokyo's tile")
        check("((tile 17 24) (vector))" in out, "a tile without cities: %s" % out[-1500:])
        check('("type missmatch" "(\\"center\\" X Y)")' in out, "a centre that is no number")
        for level in (2, 1, 0):
            m = re.search(r"op=Get:binary\tbatch=1\tlevel=%d files=\d+ points=(\d+) " % level, log)
            check(m is not None, "the log names level %d" % level)
            if m:
                want = points_inside(catalogue, level, japan)
                check(int(m.group(1)) == want, "level %d: the server cut %s points, %d are inside"
                      % (level, m.group(1), want))
        check('form=(List "large" s)' in log and 'form=(List "ok" result)' in log, "the log shows large and ok")
        # 4,000 bytes a second: a tile of 23,600 bytes waits 5 s.
        out, log, seconds = run(server, qn, catalogue, work, [shape % body(japan, [1])], "slow",
                                 extra=["--throughput", "4000"])
        m = re.search(r"level=1 files=\d+ points=\d+ bytes=(\d+)", log)
        check(m is not None and seconds >= int(m.group(1)) // 4000, "throughput: %.1f s for %s" % (seconds, m and m.group(1)))
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    print("tile answers: %d failures" % len(failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
