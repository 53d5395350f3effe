"""keldar-viewagent over loopback: the stand-in data server, the view agent
over it, and viewagent_client, whose remote switch and local twin go
through the same steps. Every step must agree, the agent's log must hold
one request per operation, and the second status read must come from the
viewer's cache."""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from dataserver import start_dataserver, stop_dataserver  # noqa: E402


def start_agent(agent, data_url, log):
    process = subprocess.Popen([agent, "--data", data_url, "--log", log], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    line = process.stdout.readline()
    match = re.match(r"port (\d+)", line)
    if not match:
        process.terminate()
        process.wait()
        raise RuntimeError("the view agent wrote no port: %r" % line)
    return process, match.group(1)


def main():
    client, agent, server, catalogue = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as work:
        data, port, _ = start_dataserver(server, catalogue, work)
        try:
            data_url = "qnp://127.0.0.1:%s/" % port
            agent_log = os.path.join(work, "agent.log")
            viewagent, agent_port = start_agent(agent, data_url, agent_log)
            try:
                run = subprocess.run([client, "qnp://127.0.0.1:%s/" % agent_port, data_url.rstrip("/"),
                                      "/world/world.crd"], capture_output=True, text=True, timeout=240)
            finally:
                viewagent.terminate()
                viewagent.wait()
        finally:
            stop_dataserver(data)
        out = run.stdout
        print(out)
        failures = []
        if run.returncode != 0:
            failures.append("the client answered %d" % run.returncode)
        for needed in [" <- (qv-flame-open)", "redraw opened", "redraw moved", "redraw zoomed", "redraw rotated"]:
            if needed not in out:
                failures.append("no %r in the client's output" % needed)
        if re.search(r"^ -> \d+$", out, re.M) is None:
            failures.append("no integer reply to the opening")
        if "DIFFERENT" in out:
            failures.append("a step differed")
        if "daviri-first-cmd" in out:
            failures.append("daviri-first-cmd was sent without being bound")
        coloured = [int(n) for n in re.findall(r"(\d+) coloured", out)]
        if not coloured or max(coloured) == 0:
            failures.append("the frames drew nothing")
        log = open(agent_log).read() if os.path.exists(agent_log) else ""
        # The agent's frame events went back over the viewer's own
        # connection and ran there.
        if "win-flame-event" not in log:
            failures.append("the agent's log shows no win-flame-event sent")
        if re.search(r"^\(\[win-flame-event flame-id=\"\d+\"\] 1 \(\)\)$", out, re.M) is None:
            failures.append("no win-flame-event evaluated in the viewer")
        # The agent's radar loading the query's data: its counters came back
        # through "win-flame-indicate-event", at least once not all zero.
        if "win-flame-indicate-event" not in log:
            failures.append("the agent's log shows no win-flame-indicate-event sent")
        blocks = re.findall(r"^\(\[win-flame-indicate-event flame-id=\"\d+\"\] \((\d+) \(([\d ]+)\) \(([\d ]+)\)\)\)$",
                            out, re.M)
        if not any(any(int(n) != 0 for n in " ".join(block).split()) for block in blocks):
            failures.append("no win-flame-indicate-event with loading counters evaluated in the viewer")
        for op in ["qv-flame-move", "qv-flame-zoom", "qv-flame-rotate"]:
            count = len([line for line in log.splitlines() if re.search(r"\b%s\b" % op, line)])
            if count != 1:
                failures.append("%s appears %d times in the agent's log" % (op, count))
        # The echo of the two status reads after "status twice": one request.
        tail = out.split("status twice", 1)[-1]
        if tail.count(" <- ([qv-flame-status") > 1:
            failures.append("the second status read was not answered from the cache")
        for failure in failures:
            print("FAIL:", failure)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
