#!/usr/bin/env python3
"""qnconv between Shift-JIS and UTF-8 over every JIS X 0208 character,
beside iconv's CP932 converter.

The input is every JIS X 0208 character in Shift-JIS, made with iconv from
CP932 (the characters come from the C library's EUC-JP converter). qnconv
to UTF-8 must equal iconv -f CP932 -t UTF-8 apart from the listed mapping
differences (CP932 takes full-width or other forms for a few symbols), and
converting qnconv's UTF-8 back must give the input (the reverse solidus
coming back as its ASCII byte); iconv's
UTF-8 back through qnconv differs only in the same listed characters.

usage: qnconv_tables_test.py QNCONV
"""
import subprocess
import sys

# Shift-JIS code: (qnconv's character, CP932's character).
KNOWN = {
    0x815F: ("\\", "\uFF3C"),       # reverse solidus
    0x8160: ("\u301C", "\uFF5E"),   # wave dash
    0x8161: ("\u2016", "\u2225"),   # double vertical line
    0x817C: ("\u2212", "\uFF0D"),   # minus sign
    0x8191: ("\u00A2", "\uFFE0"),   # cent sign
    0x8192: ("\u00A3", "\uFFE1"),   # pound sign
    0x81CA: ("\u00AC", "\uFFE2"),   # not sign
}


def iconv(data, src, dst):
    return subprocess.run(["iconv", "-f", src, "-t", dst], input=data, capture_output=True,
                          check=True).stdout


def qnconv(tool, data, src, dst):
    return subprocess.run([tool, "-f", src, "-t", dst], input=data, capture_output=True,
                          check=True).stdout


def main():
    tool = sys.argv[1]
    # Every row/cell the C library's EUC-JP accepts, one character a line.
    chars = []
    for row in range(0x21, 0x7F):
        for cell in range(0x21, 0x7F):
            try:
                chars.append(bytes([row | 0x80, cell | 0x80]).decode("euc_jp"))
            except UnicodeDecodeError:
                pass
    sjis_lines = []
    for c in chars:
        try:
            sjis_lines.append(iconv(c.encode("utf-8"), "UTF-8", "CP932"))
        except subprocess.CalledProcessError:
            pass
    sjis = b"\n".join(sjis_lines) + b"\n"

    ours = qnconv(tool, sjis, "SHIFT_JIS", "UTF-8").decode("utf-8").split("\n")
    theirs = iconv(sjis, "CP932", "UTF-8").decode("utf-8").split("\n")
    failures = 0
    differences = 0
    for line, a, b in zip(sjis_lines, ours, theirs):
        code = int.from_bytes(line, "big")
        if a != b:
            differences += 1
            if KNOWN.get(code) != (a, b):
                failures += 1
                print("%04X: qnconv %r, iconv %r" % (code, a, b))
    if len(ours) != len(theirs):
        failures += 1
        print("line counts differ: %d and %d" % (len(ours), len(theirs)))

    # JIS X 0208's reverse solidus is U+005C, which comes back as the
    # ASCII byte: the one character whose round trip changes its bytes.
    back = qnconv(tool, "\n".join(ours).encode("utf-8"), "UTF-8", "SHIFT_JIS").split(b"\n")
    round_trip = [int.from_bytes(x, "big") for x, y in zip(sjis_lines, back) if x != y]
    if round_trip != [0x815F] or back[sjis_lines.index(b"\x81\x5f")] != b"\\":
        failures += 1
        print("qnconv's UTF-8 back differs at %s" % ["%04X" % c for c in round_trip])
    back_lines = qnconv(tool, "\n".join(theirs).encode("utf-8"), "UTF-8", "SHIFT_JIS").split(b"\n")
    back_differences = [int.from_bytes(x, "big") for x, y in zip(sjis_lines, back_lines) if x != y]
    if sorted(back_differences) != sorted(KNOWN):
        failures += 1
        print("iconv's UTF-8 back differs at %s" % ["%04X" % c for c in back_differences])
    print("%d characters, %d listed differences, %d failures" % (len(sjis_lines), differences, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
