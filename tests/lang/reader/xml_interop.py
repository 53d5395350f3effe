#!/usr/bin/env python3
"""The XML form against real XML tools.

1. Every datum of the corpus, printed by `qn --read --form xml`, passes
   `xmllint --noout`, and ElementTree parses it into the element names,
   attributes and words of the value (taken from the list form printed by
   the same tool).
2. Documents written by ElementTree read back (`qn --read --form list`) into
   the same elements, attributes and words.

usage: xml_interop.py QN CORPUS_DIR
"""
import random
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def run_qn(qn, path, form, data=None):
    args = [qn, "--read"] + ([str(path)] if path else []) + ["--form", form]
    result = subprocess.run(args, input=data, capture_output=True, check=True)
    return result.stdout.decode("utf-8")


# ---- The list form, as far as element-shaped values need it ----

def tokens(text):
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in " \t\n\r":
            i += 1
        elif c in "()[]=":
            yield c
            i += 1
        elif c == "^":
            i += 1
        elif c == '"':
            j, out = i + 1, []
            while text[j] != '"':
                if text[j] == "\\":
                    j += 1
                    out.append({"n": "\n", "t": "\t", '"': '"', "\\": "\\"}.get(text[j], "\\" + text[j]))
                elif text.startswith("&amp;", j):
                    out.append("&")
                    j += 4
                elif text.startswith("&lt;", j):
                    out.append("<")
                    j += 3
                else:
                    out.append(text[j])
                j += 1
            yield ("str", "".join(out))
            i = j + 1
        else:
            j = i
            while j < n and text[j] not in " \t\n\r()[]=\"":
                j += 1
            yield ("atom", text[i:j])
            i = j


class ListReader:
    """Lists, bracket symbols, strings and atoms of the printed list form."""

    def __init__(self, text):
        self.toks = list(tokens(text))
        self.at = 0

    def next(self):
        t = self.toks[self.at]
        self.at += 1
        return t

    def datum(self):
        t = self.next()
        if t == "(":
            items = []
            while self.toks[self.at] != ")":
                items.append(self.datum())
            self.at += 1
            return items
        if t == "[":
            name = self.next()[1]
            attrs = {}
            while self.toks[self.at] != "]":
                key = self.next()[1]
                assert self.next() == "="
                attrs[key] = self.next()[1]
            self.at += 1
            return ("sym", name, attrs)
        return t


def parse(text):
    return ListReader(text).datum()


def element_of(value):
    """(name, attrs, items) of an element-shaped value; items are words or elements."""
    head = value[0]
    if isinstance(head, tuple) and head[0] == "sym":
        name, attrs = head[1], head[2]
    else:
        name, attrs = head[1], {}
    items = []
    for v in value[1:]:
        if isinstance(v, list):
            child = element_of(v)
            # ElementTree keeps no processing instructions or declarations.
            if not child[0].startswith(("?", "!")):
                items.append(child)
        else:
            items.extend(v[1].split())
    return (name, attrs, items)


def element_of_et(e):
    items = (e.text or "").split()
    for child in e:
        items.append(element_of_et(child))
        items.extend((child.tail or "").split())
    return (e.tag, dict(e.attrib), items)


def same_word(a, b):
    if a == b:
        return True
    try:
        return float(a) == float(b)
    except ValueError:
        return False


def same(a, b):
    if isinstance(a, str) or isinstance(b, str):
        return isinstance(a, str) and isinstance(b, str) and same_word(a, b)
    return a[0] == b[0] and a[1] == b[1] and len(a[2]) == len(b[2]) and all(map(same, a[2], b[2]))


def check_corpus(qn, corpus):
    count = 0
    for path in sorted(corpus.iterdir()):
        listed = [l for l in run_qn(qn, path, "list").split("\n") if l.strip()]
        printed = [l for l in run_qn(qn, path, "xml").split("\n") if l.strip()]
        assert len(listed) == len(printed), path
        for value_text, xml_text in zip(listed, printed):
            value = parse(value_text)
            if not isinstance(value, list) or not value or isinstance(value[0], str):
                continue
            lint = subprocess.run(["xmllint", "--noout", "-"], input=xml_text.encode(), capture_output=True)
            if lint.returncode != 0:
                sys.exit(f"xmllint refuses the XML form of {path}:\n{xml_text}\n{lint.stderr.decode()}")
            ours = element_of(value)
            theirs = element_of_et(ET.fromstring(xml_text))
            if not same(ours, theirs):
                sys.exit(f"ElementTree reads another structure from {path}:\n{xml_text}\nours   {ours}\ntheirs {theirs}")
            count += 1
    print(f"xml form: {count} values pass xmllint and read the same in ElementTree")


WORDS = ["map", "road", "river", "north", "Velmor", "12", "7cm", "3.25", "a&b", "x<y", "caf\u00e9", "\u6771\u4eac"]


def random_element(rng, depth):
    e = ET.Element(rng.choice(["item", "node", "way", "tag", "p"]))
    for k in rng.sample(["id", "kind", "name", "v", "lang"], rng.randint(0, 3)):
        e.set(k, rng.choice(WORDS))
    e.text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(0, 4))) or None
    for _ in range(rng.randint(0, 3) if depth < 4 else 0):
        child = random_element(rng, depth + 1)
        child.tail = " ".join(rng.choice(WORDS) for _ in range(rng.randint(0, 2))) or None
        e.append(child)
    return e


def check_element_tree_documents(qn, count=200):
    rng = random.Random(5)
    for i in range(count):
        root = random_element(rng, 0)
        document = ET.tostring(root, encoding="unicode")
        listed = [l for l in run_qn(qn, None, "list", document.encode("utf-8")).split("\n") if l.strip()]
        assert len(listed) == 1, (document, listed)
        ours = element_of(parse(listed[0]))
        if not same(ours, element_of_et(root)):
            sys.exit(f"document {i} reads another structure:\n{document}\nours   {ours}\ntheirs {element_of_et(root)}")
    print(f"ElementTree documents: {count} read into the same elements, attributes and words")


def main():
    qn, corpus = sys.argv[1], Path(sys.argv[2])
    check_corpus(qn, corpus)
    check_element_tree_documents(qn)


if __name__ == "__main__":
    main()
