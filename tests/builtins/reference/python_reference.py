#!/usr/bin/env python3
"""The text and list builtins over real data beside Python references.

    python_reference.py FAMILY QN HARNESS_DIR

FAMILY is url, string, regex or list. The script computes the expected
values with Python's own functions, writes them with the QN forms that
should give them as harness checks, runs the checks through qn and passes
when every one holds. It prints how many cases it checked.
"""
import itertools
import os
import re
import subprocess
import sys
import tempfile
import urllib.parse

# Committed inputs, so that every machine checks the same cases: a
# services database and a list of real file names (one a line, UTF-8).
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
SERVICES = os.path.join(DATA, "services")
FILE_NAMES = os.path.join(DATA, "file_names.txt")


def qn_string(text):
    """A QN string literal of the text."""
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "&":
            out.append("&amp;")
        elif ch == "<":
            out.append("&lt;")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def qn_value(value):
    """A QN datum (inside a quote) of strings, integers, symbols and lists."""
    if isinstance(value, Symbol):
        return value.name
    if isinstance(value, str):
        return qn_string(value)
    if isinstance(value, int):
        return str(value)
    if isinstance(value, list):
        return "(" + " ".join(qn_value(v) for v in value) + ")"
    raise TypeError(value)


class Symbol:
    def __init__(self, name):
        self.name = name


def check(label, form, expected):
    return "(check %s %s (quote %s))\n" % (qn_string(label), form, qn_value(expected))


def services_lines():
    with open(SERVICES, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\n") for line in f]


def services_records():
    """(name, port, protocol) of every entry of the services database."""
    records = []
    for line in services_lines():
        fields = line.split("#", 1)[0].split()
        if len(fields) >= 2 and "/" in fields[1]:
            port, proto = fields[1].split("/", 1)
            records.append((fields[0], int(port), proto))
    return records


# ---- URL texts ----

# Every printable ASCII byte but the seven escaped characters stays; so
# does DEL, which is neither a control below 0x20 nor a byte from 0x80 on.
SAFE = "".join(chr(c) for c in range(0x20, 0x80) if chr(c) not in " #%*/:?")


def url_cases():
    with open(FILE_NAMES, encoding="utf-8") as f:
        names = [line.rstrip("\n") for line in f if line.rstrip("\n")]
    # Names with characters of the standard encoding (Shift-JIS) beyond ASCII.
    names += ["地図 データ.txt", "カタカナ:名前?.qn", "ひらがな#1/2.html"]
    text = ""
    for name in names:
        want = urllib.parse.quote(name.encode("shift_jis"), safe=SAFE)
        text += check("URLStringCode " + name, "(List (URLStringCode %s))" % qn_string(name), [want])
        text += check("DecodeURLString " + name, "(List (DecodeURLString %s))" % qn_string(want), [name])
    return text, 2 * len(names)


# ---- Strings ----

def string_cases():
    text = ""
    count = 0
    for i, line in enumerate(services_lines()):
        for sep in ["\t", " ", "/", "#", "\t\t", "tcp"]:
            text += check("DivideString %d %r" % (i, sep),
                          "(DivideString %s %s)" % (qn_string(line), qn_string(sep)), line.split(sep))
            count += 1
        for old, new in [("tcp", "TCP"), ("\t", "  "), (" ", ""), ("//", "/"), ("#", "&")]:
            text += check("ReplaceString %d %r" % (i, old),
                          "(List (ReplaceString %s %s %s))" % (qn_string(line), qn_string(old), qn_string(new)),
                          [line.replace(old, new)])
            count += 1
    return text, count


# ---- Regular expressions ----

PATTERNS = ["a+", "a*", "ab|abcd", "(ab)*", "[0-9]+", "[a-z]+[0-9]*", "a?b", "(a|b)*c", "x", "(ab|a)(bc|c)?",
            "[a-c]*d+", ".*", "a.b", "(0|1)+(2|3)?"]
TEXTS = ["", "a", "aa", "aab", "ab", "abcd", "abcde", "ababab", "123x", "abc12", "b", "bbc", "cab", "aabbcc",
         "ddd", "axb", "0110312", "abdd", "x"]


def reg_reference(pattern, text):
    matches = [i for i in range(len(text) + 1) if re.fullmatch(pattern, text[:i])]
    whole = len(text) if re.fullmatch(pattern, text) else -1
    return [whole, matches[0] if matches else -1, matches[-1] if matches else -1]


def lex(text, clauses):
    """A longest-match lexer: at each position the clause with the longest
    non-empty match wins (the earlier one on a tie); unmatched characters
    are copied."""
    out, pos = [], 0
    while pos < len(text):
        best, winner = 0, None
        for pattern, action in clauses:
            n = max((i for i in range(len(text) - pos + 1) if re.fullmatch(pattern, text[pos:pos + i])), default=0)
            if n > best:
                best, winner = n, action
        if winner is None:
            out.append(text[pos])
            pos += 1
        else:
            out.append(winner(text[pos:pos + best]))
            pos += best
    return "".join(out)


def regex_cases():
    text = ""
    count = 0
    for pattern in PATTERNS:
        for t in TEXTS:
            text += check("RegCmp %s %s" % (pattern, t), "([RegCmp rex=%s] %s)" % (qn_string(pattern), qn_string(t)),
                          reg_reference(pattern, t))
            count += 1
    # Numbers become N and words W, "::" and ":" are tokens of their own
    # (the longer first), blanks are deleted.
    clauses_qn = ('([num rex="[0-9]+"] (List "dropped") "N") '
                  '([word rex="[a-z]+"] "W") ([dcolon rex="::"] "DC") ([colon rex=":"] "C") '
                  '([blank rex=" +"] 0) ([tcp rex="tcp"] "T")')
    clauses_py = [("[0-9]+", lambda m: "N"), ("[a-z]+", lambda m: "W"), ("::", lambda m: "DC"), (":", lambda m: "C"),
                  (" +", lambda m: ""), ("tcp", lambda m: "T")]
    for i, line in enumerate(services_lines()):
        sample = line.replace("\t", " ")
        text += check("RegSwitch %d" % i, "(List (RegSwitch %s %s))" % (qn_string(sample), clauses_qn),
                      [lex(sample, clauses_py)])
        count += 1
    return text, count


# ---- Lists ----

def record(name, port, proto):
    return [Symbol("svc"), [Symbol("name"), name], [Symbol("port"), port], [Symbol("proto"), proto]]


def sort_reference(items, key):
    """The bottom-up merge sort of Sort: one run per element, the chain of
    runs starting last element first; each pass merges the runs two at a
    time from the front, taking the first run's element while the compare
    (the sign of key(a) - key(b)) is 0 or more, and pushes each merged run
    onto the front of the next chain; the last run, reversed, is the
    result. The order of equal elements follows from the passes, so the
    result is checked against Python's sorted() on the keys as well."""
    def compare(a, b):
        ka, kb = key(a), key(b)
        return -1 if ka < kb else (1 if kb < ka else 0)

    def merge(first, second):
        out, i, j = [], 0, 0
        while i < len(first) and j < len(second):
            if compare(first[i], second[j]) >= 0:
                out.append(first[i])
                i += 1
            else:
                out.append(second[j])
                j += 1
        return out + first[i:] + second[j:]

    chain = [[x] for x in reversed(items)]
    while len(chain) > 1:
        merged = []
        for i in range(0, len(chain), 2):
            merged.insert(0, chain[i] if i + 1 == len(chain) else merge(chain[i], chain[i + 1]))
        chain = merged
    result = chain[0][::-1] if chain else []
    assert [key(x) for x in result] == sorted(key(x) for x in items)
    return result


def list_cases():
    rows = services_records()
    records = [record(*r) for r in rows]
    table = "(quote %s)" % qn_value(records)
    text = "(define services %s)\n" % table
    count = 0
    ports = [r[1] for r in rows]
    text += check("Sort integers", "(Sort (quote %s) -)" % qn_value(ports), sort_reference(ports, key=lambda p: p))
    text += check("Sort by port", '([Sort field="port"] services)', sort_reference(records, key=lambda r: r[2][1]))
    text += check("Sort by proto, port", '([Sort field="proto,port"] services)',
                  sort_reference(records, key=lambda r: (r[3][1], r[2][1])))
    count += 3
    by_proto = sort_reference(records, key=lambda r: r[3][1])
    groups = [list(g) for _, g in itertools.groupby(by_proto, key=lambda r: r[3][1])]
    # Categorize places the records in the call as they are: the compare
    # takes its arguments unevaluated.
    text += '([Define Order="Normal"] same_proto (Arguments a b) (= (GetElement a (quote proto)) (GetElement b (quote proto))))\n'
    text += check("Categorize by proto", '(Categorize ([Sort field="proto"] services) same_proto)', groups)
    port_groups = [list(g) for _, g in itertools.groupby(sort_reference(ports, key=lambda p: p))]
    text += check("Categorize ports", "(Categorize (Sort (quote %s) -) =)" % qn_value(ports), port_groups)
    count += 2

    # The join of (svc name port) with (use port proto) on port: a
    # dictionary from port to the second table's records, met in the
    # sorted order of both tables, the result in reverse order of making.
    names = [[Symbol("svc"), [Symbol("name"), n], [Symbol("port"), p]] for n, p, _ in rows]
    uses = [[Symbol("use"), [Symbol("port"), p], [Symbol("proto"), x]] for _, p, x in rows]
    uses_sorted = sort_reference(uses, key=lambda r: r[1][1])
    by_port = {}
    for u in uses_sorted:
        by_port.setdefault(u[1][1], []).append(u)
    joined = []
    for n in sort_reference(names, key=lambda r: r[2][1]):
        for u in by_port.get(n[2][1], []):
            joined.append(n + [u[2]])
    joined.reverse()
    text += check("NaturalJoin on port", '([NaturalJoin field="port"] (quote %s) (quote %s))'
                  % (qn_value(names), qn_value(uses)), joined)
    count += 1

    # Groups by protocol, newest first, each with its records newest first.
    projected = []
    for proto, g in itertools.groupby(by_proto, key=lambda r: r[3][1]):
        members = [[Symbol("record"), r[1], r[2]] for r in g]
        projected.append([Symbol("svc"), [Symbol("proto"), proto], [Symbol("table")] + members[::-1]])
    projected.reverse()
    text += check("Projection on proto", '([Projection field="proto"] services)', projected)
    count += 1
    return text, count


def main():
    family, qn, harness_dir = sys.argv[1], sys.argv[2], sys.argv[3]
    cases, count = {"url": url_cases, "string": string_cases, "regex": regex_cases, "list": list_cases}[family]()
    # qn reads its input in the standard encoding, Shift-JIS.
    with tempfile.NamedTemporaryFile("w", suffix=".qn", delete=False, encoding="shift_jis") as f:
        f.write(cases + '(group "%s reference:")\n(summary)\n' % family)
        path = f.name
    try:
        run = subprocess.run([os.path.join(harness_dir, "run_qn_test.sh"), qn, os.path.join(harness_dir, "harness.qn"),
                              path], capture_output=True, text=True, errors="replace")
    finally:
        os.unlink(path)
    for line in run.stdout.splitlines():
        sys.stdout.write((line[:400] + " ...\n") if len(line) > 400 else line + "\n")
    print("%s: %d cases against the Python reference" % (family, count))
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
