#!/usr/bin/env python3
"""strpic as a command-line tool: standard output holds its result line
alone and standard error stays quiet unless -v asks for the font engine's
trace; an unknown family is named in the error; Japanese in a Latin family
falls back to the Japanese family one character at a time, so the mixed
text is exactly as wide as its Latin part in the Latin family plus its
Japanese part in the Japanese one.

usage: strpic_output_test.py STRPIC
"""
import re
import subprocess
import sys
import tempfile

RESULT = re.compile(r"^advance (\d+) ascent (-?\d+) descent (-?\d+) width (\d+) height (\d+)\n$")
# What LeakSanitizer adds at exit in the sanitizer build when suppressions
# were used; the tool's own standard error must be empty around it.
LSAN_SUMMARY = re.compile(r"-+\nSuppressions used:\n(?:.*\n)*?-+\n\n?")


def run(strpic, args, work):
    return subprocess.run([strpic] + args + ["-o", work + "/out.png"], capture_output=True, text=True, timeout=120)


def advance(strpic, family, text, work, failures):
    r = run(strpic, ["-f", family, "-s", "240", text], work)
    m = RESULT.match(r.stdout)
    if r.returncode != 0 or m is None or LSAN_SUMMARY.sub("", r.stderr):
        failures.append("%s %r: exit %d, stdout %r, stderr %r" % (family, text, r.returncode, r.stdout, r.stderr))
        return None
    return int(m.group(1))


def main():
    strpic = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        latin = advance(strpic, "DejaVu Sans", "Map ", work, failures)
        japanese = advance(strpic, "IPAGothic", "日本語", work, failures)
        mixed = advance(strpic, "DejaVu Sans", "Map 日本語", work, failures)
        if None not in (latin, japanese, mixed):
            if japanese == 0 or mixed != latin + japanese:
                failures.append("fallback: Latin %d + Japanese %d, mixed %d" % (latin, japanese, mixed))

        r = run(strpic, ["-v", "-f", "DejaVu Sans", "Map 日本語"], work)
        if r.returncode != 0 or RESULT.match(r.stdout) is None:
            failures.append("-v: exit %d, stdout %r" % (r.returncode, r.stdout))
        if "DejaVu Sans" not in r.stderr or "IPAGothic" not in r.stderr:
            failures.append("-v gave no trace of the fonts opened: %r" % r.stderr)

        r = run(strpic, ["-f", "No Such Family 9", "abc"], work)
        if r.returncode == 0 or r.stdout or '"No Such Family 9"' not in r.stderr:
            failures.append("unknown family: exit %d, stdout %r, stderr %r" % (r.returncode, r.stdout, r.stderr))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
