#!/usr/bin/env python3
"""Random patterns of the engine's syntax, each over random texts, against
Python's re module.

Each pattern is generated as a tree and written twice: in the engine's
syntax and as an equivalent Python pattern. For each text, whole-text
acceptance must agree with re.fullmatch, and the shortest and longest
accepted prefixes with a brute force over every prefix; the shortest run
must stop at the shortest accepted prefix.

usage: regex_oracle.py HELPER [--patterns N] [--seed S]
"""
import argparse
import random
import re
import subprocess
import sys

# Characters of the texts and of literals: a few letters, characters that
# are special in the syntax, controls the dot must skip and a kana.
ALPHABET = ["a", "b", "c", "-", ".", "*", "|", "(", ")", " ", "\t", "\n", "\u3042"]
SPECIAL = set(".*+?|()[]\\")
ESCAPES = {"\t": "\\t", "\n": "\\n", "\r": "\\r"}
CLASS_CHARS = ["a", "b", "c", "x", " ", "\u3042"]


def gen(rng, depth):
    """A random tree: ("lit", c) ("dot",) ("class", items) ("rep", q, t)
    ("cat", [t...]) ("alt", [t...])."""
    r = rng.random()
    if depth <= 0 or r < 0.35:
        k = rng.random()
        if k < 0.7:
            return ("lit", rng.choice(ALPHABET))
        if k < 0.85:
            return ("dot",)
        items = []
        for _ in range(rng.randint(1, 3)):
            a = rng.choice(CLASS_CHARS)
            if rng.random() < 0.4:
                b = rng.choice(CLASS_CHARS)
                lo, hi = min(a, b), max(a, b)
                items.append((lo, hi))
            else:
                items.append((a, a))
        if rng.random() < 0.2:
            items.insert(0, ("-", "-"))
        return ("class", items)
    if r < 0.55:
        return ("rep", rng.choice("*+?"), gen(rng, depth - 1))
    if r < 0.85:
        return ("cat", [gen(rng, depth - 1) for _ in range(rng.randint(2, 4))])
    return ("alt", [gen(rng, depth - 1) for _ in range(rng.randint(2, 3))])


def ours(t):
    kind = t[0]
    if kind == "lit":
        c = t[1]
        if c in ESCAPES:
            return ESCAPES[c]
        return "\\" + c if c in SPECIAL else c
    if kind == "dot":
        return "."
    if kind == "class":
        return "[" + "".join(a if a == b else a + "-" + b for a, b in t[1]) + "]"
    if kind == "rep":
        inner = t[2]
        s = ours(inner)
        if inner[0] in ("rep", "cat", "alt"):
            s = "(" + s + ")"
        return s + t[1]
    if kind == "cat":
        return "".join("(" + ours(x) + ")" if x[0] == "alt" else ours(x) for x in t[1])
    return "|".join(ours(x) for x in t[1])


def python(t):
    kind = t[0]
    if kind == "lit":
        return re.escape(t[1])
    if kind == "dot":
        return "[^\\x00-\\x1f]"
    if kind == "class":
        return "[" + "".join(re.escape(a) if a == b else re.escape(a) + "-" + re.escape(b)
                             for a, b in t[1]) + "]"
    if kind == "rep":
        return "(?:" + python(t[2]) + ")" + t[1]
    if kind == "cat":
        return "".join("(?:" + python(x) + ")" for x in t[1])
    return "(?:" + "|".join(python(x) for x in t[1]) + ")"


def hexcodes(s):
    return " ".join("%x" % ord(c) for c in s)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("helper")
    ap.add_argument("--patterns", type=int, default=10000)
    ap.add_argument("--texts", type=int, default=6)
    ap.add_argument("--seed", type=int, default=18)
    args = ap.parse_args()
    rng = random.Random(args.seed)

    cases = []
    lines = []
    for _ in range(args.patterns):
        tree = gen(rng, rng.randint(1, 4))
        compiled = re.compile(python(tree), re.DOTALL)
        texts = [""] + ["".join(rng.choice(ALPHABET) for _ in range(rng.randint(1, 10)))
                        for _ in range(args.texts - 1)]
        # Texts drawn from the pattern's own literals accept more often.
        lits = [c for c in ours(tree) if c in ALPHABET] or ["a"]
        texts += ["".join(rng.choice(lits) for _ in range(rng.randint(1, 8))) for _ in range(3)]
        cases.append((tree, compiled, texts))
        lines.append("P " + hexcodes(ours(tree)))
        lines.extend("T " + hexcodes(t) for t in texts)

    out = subprocess.run([args.helper], input="\n".join(lines) + "\n", capture_output=True,
                         text=True, check=True).stdout.split("\n")
    pos = 0
    failures = 0
    checked = 0
    accepted = 0
    for tree, compiled, texts in cases:
        answer = out[pos]
        pos += 1
        if answer != "ok":
            failures += 1
            print("pattern refused: %r" % ours(tree))
            pos += len(texts)
            continue
        for text in texts:
            got = tuple(int(x) for x in out[pos].split())
            pos += 1
            prefixes = [i for i in range(len(text) + 1) if compiled.fullmatch(text[:i])]
            whole = len(text) if compiled.fullmatch(text) else -1
            first = prefixes[0] if prefixes else -1
            last = prefixes[-1] if prefixes else -1
            want = (whole, first, last, first)
            checked += 1
            accepted += whole >= 0
            if got != want:
                failures += 1
                if failures <= 20:
                    print("pattern %r python %r text %r: got %s want %s"
                          % (ours(tree), python(tree), text, got, want))
    print("%d patterns, %d texts (%d accepted whole), %d disagreements"
          % (len(cases), checked, accepted, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
