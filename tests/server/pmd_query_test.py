#!/usr/bin/env python3
"""The metadata agent against a reference filter over pmd.qn.

  pmd_query_test.py DATASERVER QN CATALOGUE

Starts keldar-dataserver on the catalogue with a second port, asks it
(through `qn` as the client) the lump lists, the lumps' pmd-status and a
table of beams, each a query form over a rectangle and resolution range
of one lump, and compares every answered pair list with what this
script's own reading of pmd.qn gives: the resources of the lump whose
rectangle meets the asked one, whose visible range meets the asked range,
and that the query accepts. The request log must name each pmd-query with
the number of pairs it answered.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from dataserver import start_dataserver, stop_dataserver  # noqa: E402

NS = "qnp://localhost:8080/qz_metadata"


def read_pmd(path):
    lumps = {}
    number = r"(-?[\d.]+)"
    rect = r"\(mr \(\(%s %s\) \(%s %s\)\)\)" % (number, number, number, number)
    for line in open(path, encoding="utf-8"):
        m = re.match(r'\(resource \(lump "([^"]+)"\) \(path "([^"]+)"\) \(crd "([^"]+)"\) %s \(v %s %s\) '
                     r'\(property "((?:[^"\\]|\\.)*)"\) \(period "([^"]*)" "([^"]*)"\)\)' % (rect, number, number), line)
        if m:
            g = m.groups()
            lumps.setdefault(g[0], []).append({
                "path": g[1], "crd": g[2], "rect": tuple(float(v) for v in g[3:7]),
                "lo": float(g[7]), "hi": float(g[8]), "property": g[9], "period": (g[10], g[11])})
    return lumps


def day(text, end):
    text = text.strip()
    if re.fullmatch(r"\d{4}", text):
        return text + ("-12-31" if end else "-01-01")
    if re.fullmatch(r"\d{4}-\d{2}", text):
        return text + ("-31" if end else "-01")
    m = re.match(r"(\d{4}-\d{2}-\d{2})(T.*)?$", text)
    return m.group(1) if m else None


def judge(form, res, crd_url, obj_url):
    if isinstance(form, int):
        return 1 if form else 0
    head = form[0]
    if head in ("AND", "OR"):
        results = [judge(f, res, crd_url, obj_url) for f in form[1:]]
        if len(results) < 2 or -1 in results:
            return -1
        return (0 if 0 in results else 1) if head == "AND" else (1 if 1 in results else 0)
    if head == "NOT":
        r = judge(form[1], res, crd_url, obj_url)
        return -1 if r < 0 else 1 - r
    if head == "URL":
        cond, url = form[1], form[2]
        if cond == "part":
            return 1 if url in obj_url else 0
        if cond == "crd.full":
            return 1 if url == crd_url else 0
        if cond == "crd.part":
            return 1 if url in crd_url else 0
        return 1 if url == obj_url else 0
    if head == "qualifier":
        ns, kind, value = form[1], form[2], form[3]
        if ns != NS:
            return -1
        if kind == "property":
            return 1 if value in res["property"] else 0
        a, _, b = value.partition("/")
        start, finish = day(a, False) if a.strip() else "", day(b, True) if b.strip() else ""
        r0, r1 = day(res["period"][0], False), day(res["period"][1], True)
        return 1 if (not start or start <= r1) and (not finish or r0 <= finish) else 0
    return -1


def qn_text(form):
    if isinstance(form, int):
        return str(form)
    head = form[0]
    if head == "URL":
        return ('([URL cond="%s"] "%s")' % (form[1], form[2])) if form[1] else '(URL "%s")' % form[2]
    if head == "qualifier":
        if form[2] == "property":
            return '([qualifier cond="part"] "%s" 0 "property" () "%s")' % (form[1], form[3])
        return '([qualifier cond="boundary"] "%s" 0 "content.period" "W3C-DTF" "%s")' % (form[1], form[3])
    return "(%s %s)" % (head, " ".join(qn_text(f) for f in form[1:]))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    server, qn, catalogue = sys.argv[1:4]
    lumps = read_pmd(os.path.join(catalogue, "pmd.qn"))
    work = tempfile.mkdtemp()
    extra = free_port()
    proc, port_text, log = start_dataserver(server, catalogue, work, extra=["--extra-port", str(extra)])
    try:
        port = int(port_text)
        origin = "qnp://127.0.0.1:%d" % port
        tokyo = origin + "/vector/cities/tokyo.vct"
        queries = [
            ("URL full", ("URL", None, tokyo)),
            ("URL part", ("URL", "part", "/vector/countries/")),
            ("URL crd.full", ("URL", "crd.full", origin + "/japan/jp-tm.crd")),
            ("URL crd.part", ("URL", "crd.part", "/world/")),
            ("property", ("qualifier", NS, "property", "coast")),
            ("property of one country", ("qualifier", NS, "property", "Brazil")),
            ("period inside", ("qualifier", NS, "content.period", "2021-06 / 2023")),
            ("period open start", ("qualifier", NS, "content.period", "/ 2018-01-01")),
            ("period open end", ("qualifier", NS, "content.period", "2023-02-01T00:00:00Z /")),
            ("AND", ("AND", ("qualifier", NS, "property", "coast"), ("qualifier", NS, "content.period", "2017 / 2017"))),
            ("OR", ("OR", ("URL", None, tokyo), ("qualifier", NS, "property", "shoreline"))),
            ("NOT", ("NOT", ("qualifier", NS, "property", "country"))),
            ("nested", ("AND", ("NOT", ("URL", "part", "/luster/")), ("OR", 0, ("qualifier", NS, "property", "land")))),
            ("integer", 1),
        ]
        # (lump, rectangle, lo, hi): the whole world coarsely, Japan closer,
        # the Japan plane in metres.
        views = [("/lumps/world/", (-180.0, -90.0, 180.0, 90.0), 2.0, 2.0),
                 ("/lumps/world/", (-10.0, -40.0, 60.0, 40.0), 150.0, 300.0),
                 ("/lumps/places/", (128.0, 30.0, 146.0, 46.0), 60.0, 100.0),
                 ("/lumps/japan/", (-200000.0, -100000.0, 300000.0, 400000.0), 0.0001, 0.001)]
        script = ['(Define b (OpenInterpreter "connect" () (HostName "127.0.0.1") (Port %d)))' % port,
                  '(Remote b (SetAgent "qzpmd.get" "user"))']
        cases = []
        for name, form in queries:
            for lump, r, lo, hi in views:
                script.append('(Remote b (Sequence () (Define qr (quote %s)) (List (pmd-query "%s" '
                              '(quote ((%r %r) (%r %r))) %r %r qr))))' % ((qn_text(form), lump) + r + (lo, hi)))
                cases.append((name, form, lump, r, lo, hi))
        # A qualifier of another namespace is malformed: an error, no pairs.
        script.append('(Remote b (List (pmd-query "/lumps/world/" (quote ((0.0 0.0) (1.0 1.0))) 1.0 1.0 '
                      '(quote %s))))' % qn_text(("qualifier", "qnp://other:8080/qz_metadata", "property", "coast")))
        script.append("(CloseInterpreter b)")
        out = subprocess.run([qn], input="\n".join(script) + "\n", capture_output=True, text=True, timeout=120).stdout
        # One line per beam: the list of its one pmd-query's pair list.
        results = [line for line in out.splitlines() if line.startswith("(((") or line == "(())"]
        failures = []
        if len(results) != len(cases):
            failures.append("%d answers for %d beams:\n%s" % (len(results), len(cases), out[:2000]))
        total = 0
        for (name, form, lump, r, lo, hi), line in zip(cases, results):
            got = re.findall(r'\("([^"]*)" "([^"]*)"\)', line)
            want = []
            for res in lumps[lump]:
                x0, y0, x1, y1 = res["rect"]
                if x0 > r[2] or x1 < r[0] or y0 > r[3] or y1 < r[1] or res["lo"] > hi or res["hi"] < lo:
                    continue
                crd_url, obj_url = origin + res["crd"], origin + res["path"]
                if judge(form, res, crd_url, obj_url) == 1:
                    want.append((crd_url, obj_url))
            total += len(got)
            if got != want:
                failures.append("%s over %s %s: %d pairs, the reference %d (first differing: %s)"
                                % (name, lump, r, len(got), len(want),
                                   next((a for a, b in zip(got + [None] * len(want), want + [None] * len(got))
                                         if a != b), None)))
            print("%-24s %-15s %3d pairs" % (name, lump, len(got)))
        if "0x80040503" not in out or "malformed query" not in out:
            failures.append("a qualifier of another namespace was not refused")
        logged = [int(m) for m in re.findall(r"op=pmd-query\tbatch=1\tpairs=(\d+)", open(log).read())]
        if sum(logged) != total or len(logged) != len(cases) + 1:
            failures.append("the log names %d pmd-query lines with %d pairs; %d beams answered %d"
                            % (len(logged), sum(logged), len(cases), total))
        if total == 0:
            failures.append("no beam answered a pair")
        for f in failures:
            print("FAIL:", f, file=sys.stderr)
        return 1 if failures else 0
    finally:
        stop_dataserver(proc)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
