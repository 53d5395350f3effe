"""What the X server tests of the map frame's windows share: checks that
print "ok" or "FAIL" and are counted, screenshots of the root window kept
under grabs/, and xdotool."""
import os
import subprocess
import time

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def summary():
    """Prints the failure count; the test's exit status."""
    print("%d failures" % len(failures))
    return 1 if failures else 0


def grab(name, work, prefix):
    """A screenshot of the whole screen in work, kept as grabs/PREFIX-NAME.png."""
    path = os.path.join(work, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=True)
    os.makedirs("grabs", exist_ok=True)
    subprocess.run(["cp", path, os.path.join("grabs", prefix + "-" + name + ".png")])
    return path


def xdo(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def start_vobjrun(vobjrun, qn, window, work, trace_variable):
    """Starts vobjrun on the script's window with its trace on standard error;
    (process, log path, standard error path) once the window is shown, or
    after 15 s (checked)."""
    log, err = os.path.join(work, "log"), os.path.join(work, "err")
    env = dict(os.environ, **{trace_variable: "1"})
    viewer = subprocess.Popen([vobjrun, qn, window], stdout=open(log, "w"), stderr=open(err, "w"), env=env, cwd=work)
    for _ in range(150):
        if "window shown" in open(log).read():
            break
        time.sleep(0.1)
    check("window shown" in open(log).read(), "the window is shown")
    return viewer, log, err
