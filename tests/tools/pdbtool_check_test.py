#!/usr/bin/env python3
"""pdbtool check as a user meets it: a sound store is "ok" (exit 0), a
scribbled one is "damaged" (exit 1), and a path that is missing or is a
folder is said to be so on standard error (exit 1), never called damaged.

usage: pdbtool_check_test.py PDBTOOL
"""
import os
import subprocess
import sys
import tempfile


def check(pdbtool, path):
    return subprocess.run([pdbtool, "check", path], capture_output=True, text=True, timeout=60)


def main():
    pdbtool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        sound = os.path.join(work, "sound.pdb")
        subprocess.run([pdbtool, "new32", sound], check=True, capture_output=True, timeout=60)
        scribbled = os.path.join(work, "scribbled.pdb")
        with open(sound, "rb") as f:
            data = bytearray(f.read())
        data[0:4] = b"\xff\xff\xff\x7f"  # a first record longer than the file
        with open(scribbled, "wb") as f:
            f.write(data)
        missing = os.path.join(work, "missing.pdb")
        # (path, exit status, text on stdout, text on stderr)
        rows = [(sound, 0, "ok ", ""),
                (scribbled, 1, "damaged", ""),
                (missing, 1, "", missing + " is missing"),
                (work, 1, "", work + " is not a file")]
        for path, status, out, err in rows:
            r = check(pdbtool, path)
            wrong = r.returncode != status or out not in r.stdout or err not in r.stderr
            if not out and r.stdout:
                wrong = True
            if path in (missing, work) and "damaged" in r.stdout + r.stderr:
                wrong = True
            if wrong:
                failures.append("%s: exit %d, stdout %r, stderr %r" % (path, r.returncode, r.stdout, r.stderr))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
