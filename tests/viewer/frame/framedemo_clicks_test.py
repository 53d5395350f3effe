#!/usr/bin/env python3
"""framedemo --script clicks.txt against the stand-in data server, each
click through the frame's own click (the mark's on-map picture, the
polygons under the point through the world system's children):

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

usage: framedemo_clicks_test.py FRAMEDEMO DATASERVER CATALOGUE CLICKS_SCRIPT
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from dataserver import start_dataserver  # noqa: E402

TOKYO = "139.7447 35.6544"


def start_server(server, catalogue, work, name, extra):
    return start_dataserver(server, catalogue, work, name, extra)


def clicks(framedemo, port, out, script):
    """framedemo --script: each click-at step clicks through the frame's own
    click; the lines of the steps and of the answers (event 3)."""
    os.mkdir(out)
    command = [framedemo, "--server", "qnp://127.0.0.1:" + port, "--base", "/world/world.crd", "--vectors",
               "--size", "800x600", "--centre", "137,36", "--resolution", "30", "--script", script, "--out", out]
    run = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    return [line for line in run.stdout.splitlines() if line.startswith(("step", "event", "  card"))]


def getinfo_forms(log):
    return [line.rstrip("\n").split("\tform=", 1)[1] for line in open(log) if "\top=GetInfo\t" in line]


def main():
    framedemo, server, catalogue, script = sys.argv[1:5]
    if not os.path.exists(server):
        print("SKIP: the data server is not built")
        return 77
    work = tempfile.mkdtemp(prefix="framedemo-clicks-")
    servers = []
    try:
        srv, port, log = start_server(server, catalogue, work, "ok", [])
        servers.append(srv)
        lines = clicks(framedemo, port, os.path.join(work, "ok"), script)
        print("\n".join(lines))
        forms = getinfo_forms(log)
        print("\n".join(forms))
        assert sorted(forms[:2]) == ['(GetInfo "/vector/countries/jpn.vct" 0)', '(GetInfo "/world/cities.vct" 149)'], forms
        assert len(forms) == 3 and forms[2] == '(GetInfo "/world/cities.vct" 156)', forms
        text = "\n".join(lines)
        first, second, third = text.split("\nstep ")
        assert first.startswith("step 1 click-at 139.7447 35.6544: cell "), first
        assert "event 3: info list of 2 card(s)" in first, first
        assert '  card 149: (([FONT COLOR="#003399"] "Asia/Tokyo") (BR) "zone" ": " "Asia/Tokyo" (BR)' in first, first
        assert '"iso-a3" ": " "JPN"' in first and '"population" ": " "126264931"' in first, first
        assert "info list of 1 card(s)" in second and '"Japan"' in second, second
        assert "event 3: reference https://www.iana.org/time-zones#Asia/Seoul" in third, third

        srv, port, log = start_server(server, catalogue, work, "fail", ["--info-fail"])
        servers.append(srv)
        twice = os.path.join(work, "tokyo-twice.txt")
        with open(twice, "w") as out:
            out.write("click-at %s\nclick-at %s\n" % (TOKYO, TOKYO))
        start = time.monotonic()
        lines = clicks(framedemo, port, os.path.join(work, "fail"), twice)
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
