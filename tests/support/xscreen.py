"""What the X server tests of the map frame's windows share: checks that
print "ok" or "FAIL" and are counted, screenshots of the root window kept
under grabs/, and xdotool."""
import os
import subprocess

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
