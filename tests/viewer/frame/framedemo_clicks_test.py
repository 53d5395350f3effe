#!/usr/bin/env python3
"""framedemo --click against the stand-in data server:

- a click on the Tokyo mark finds the mark and Japan's polygon: the server
  logs one GetInfo of the cities' vector with the code 149 and one of
  Japan's; the answer (event 3) is the info list whose cards the
  catalogue's card style built;
- a click on Japan's polygon alone answers from the ready card, without
  asking the server again;
- the Seoul mark's information has the scheme "uri": the click is
  answered with its URL;
- with --info-fail the click is answered with the error event and a second
  click asks again.

The catalogue's cities carry no information in their data: their cards
come from GetInfo.

usage: framedemo_clicks_test.py FRAMEDEMO DATASERVER CATALOGUE
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from dataserver import start_dataserver  # noqa: E402

TOKYO, INLAND, SEOUL = "139.7447,35.6544", "138.5,36.5", "126.9997,37.5663"


def start_server(server, catalogue, work, name, extra):
    return start_dataserver(server, catalogue, work, name, extra)


def clicks(framedemo, port, out, points):
    os.mkdir(out)
    command = [framedemo, "--server", "qnp://127.0.0.1:" + port, "--base", "/world/world.crd", "--vectors",
               "--size", "800x600", "--centre", "137,36", "--resolution", "30", "--out", out]
    for p in points:
        command += ["--click", p]
    run = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    return [line for line in run.stdout.splitlines() if line.startswith(("click", "event", "  card"))]


def getinfo_forms(log):
    return [line.rstrip("\n").split("\tform=", 1)[1] for line in open(log) if "\top=GetInfo\t" in line]


def main():
    framedemo, server, catalogue = sys.argv[1:4]
    if not os.path.exists(server):
        print("SKIP: the data server is not built")
        return 77
    work = tempfile.mkdtemp(prefix="framedemo-clicks-")
    servers = []
    try:
        srv, port, log = start_server(server, catalogue, work, "ok", [])
        servers.append(srv)
        lines = clicks(framedemo, port, os.path.join(work, "ok"), [TOKYO, INLAND, SEOUL])
        print("\n".join(lines))
        forms = getinfo_forms(log)
        print("\n".join(forms))
        assert forms[:2] == ['(GetInfo "/world/cities.vct" 149)', '(GetInfo "/vector/countries/jpn.vct" 0)'] or \
            forms[:2] == ['(GetInfo "/vector/countries/jpn.vct" 0)', '(GetInfo "/world/cities.vct" 149)'], forms
        assert len(forms) == 3 and forms[2] == '(GetInfo "/world/cities.vct" 156)', forms
        text = "\n".join(lines)
        first, second, third = text.split("\nclick ")
        assert "event 3: info list of 2 card(s)" in first, first
        assert '  card 149: (([FONT COLOR="#003399"] "Asia/Tokyo") (BR) "zone" ": " "Asia/Tokyo" (BR)' in first, first
        assert '"iso-a3" ": " "JPN"' in first and '"population" ": " "126264931"' in first, first
        assert "asked the server" not in second and "info list of 1 card(s)" in second, second
        assert '"Japan"' in second, second
        assert "event 3: reference https://www.iana.org/time-zones#Asia/Seoul" in third, third

        srv, port, log = start_server(server, catalogue, work, "fail", ["--info-fail"])
        servers.append(srv)
        start = time.monotonic()
        lines = clicks(framedemo, port, os.path.join(work, "fail"), [TOKYO, TOKYO])
        print("\n".join(lines))
        assert [line for line in lines if line.startswith("event")] == ["event 3: error", "event 3: error"], lines
        forms = getinfo_forms(log)
        assert forms.count('(GetInfo "/world/cities.vct" 149)') == 2, forms
        print("info-fail: both clicks answered with the error event in %.1f s of the run" % (time.monotonic() - start))
        return 0
    finally:
        for s in servers:
            s.terminate()
            s.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
