"""The stand-in data server for the tests that drive a tool against it:
keldar-dataserver on a catalogue, on a free loopback port, with its
request log in the test's work folder."""
import os
import subprocess
import time


def start_dataserver(server, catalogue, work, name="requests", extra=()):
    """Starts the server; (process, port text, log path) once it has
    written its port (within 10 s)."""
    port_file, log = os.path.join(work, name + ".port"), os.path.join(work, name + ".log")
    process = subprocess.Popen([server, "--catalogue", catalogue, "--port", "0", "--port-file", port_file, "--log", log]
                               + list(extra), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(port_file) and open(port_file).read().strip():
            break
        time.sleep(0.1)
    if not os.path.exists(port_file):
        process.terminate()
        process.wait()
        raise RuntimeError("the data server wrote no port within 10 s")
    return process, open(port_file).read().strip(), log


def stop_dataserver(process):
    process.terminate()
    process.wait()
