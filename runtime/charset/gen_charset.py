#!/usr/bin/env python3
"""Generates the character equivalence tables from published mappings.

Every code of the 45 character sets that a mapping gives a Unicode
character (or a Unicode character sequence) lies on one ring with that
character's Unicode code (block 0xC012) or with the composite code that
stands for the sequence (block 0xC015); every other code is a ring of
itself. The rings are written as one blob of {code, index of the next
entry} pairs, 32 bits each, table after table, and a C++ file that names
the tables, holds the composite pairs and embeds the blob.

Sources:
  jis/JIS0208.TXT       JIS X 0208-1990; -1983 without 0x7425-0x7426; 1978
                        without the 1983 additions and with the 22 pairs of
                        codes that 1983 exchanged swapped back
  JIS X 0212            perl's Encode (jis0212-raw)
  JIS X 0201            fixed: ASCII but 0x5C YEN SIGN, 0x7E OVERLINE;
                        0xA1-0xDF half-width katakana
  iso-8859/8859-N.TXT   parts 1-11, 13-15
  apple/*.TXT           the Mac OS encodings, with their byte pairs
                        (0xNN+0xNN), sequences (0xNNNN+0xNNNN) and
                        right-to-left duplicates (<RL>+0xNNNN)

usage: gen_charset.py CHARMAPS_DIR OUT_CPP OUT_BLOB
"""
import os
import struct
import subprocess
import sys

U_BMP = 0xC0120000
U_COMPOSITE = 0xC0150000

# (block, mask) in the order of the table list.
TWO_BYTE = [0xC0010000, 0xC0030000, 0xC0040000, 0xC0050000, U_BMP, U_COMPOSITE,
            0xC0200000, 0xC0210000, 0xC0220000]
ISO_PARTS = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15]
SINGLE_BYTE = ([0xE0000100] + [0xE0002000 + p * 0x100 for p in ISO_PARTS] +
               [0xE0003000, 0xE0003100, 0xE0003200, 0xE0003600, 0xE0003700, 0xE0003800,
                0xE0003900, 0xE0003C00, 0xE0003D00, 0xE0003E00, 0xE0004000, 0xE0004100,
                0xE0004200, 0xE0004300, 0xE0004600, 0xE0004800, 0xE0004A00, 0xE0004B00,
                0xE0004C00, 0xE0004D00, 0xE0004E00])

# Mac sets: file, block, right-to-left duplicate block, block of the
# composite codes of byte pairs and the first such code.
MAC_SETS = [
    ("CHINSIMP.TXT", 0xC0200000, None, None),
    ("CHINTRAD.TXT", 0xC0210000, None, None),
    ("JAPANESE.TXT", 0xC0220000, None, None),
    ("ARABIC.TXT", 0xE0003000, 0xE0003100, None),
    ("CENTEURO.TXT", 0xE0003200, None, None),
    ("CROATIAN.TXT", 0xE0003600, None, None),
    ("CYRILLIC.TXT", 0xE0003700, None, None),
    ("DEVANAGA.TXT", 0xE0003800, None, 0xE0003900),
    ("DINGBATS.TXT", 0xE0003900, None, None),
    ("FARSI.TXT", 0xE0003C00, 0xE0003D00, None),
    ("GREEK.TXT", 0xE0003E00, None, None),
    ("GUJARATI.TXT", 0xE0004000, None, 0xE0004100),
    ("GURMUKHI.TXT", 0xE0004200, None, 0xE0004300),
    ("ICELAND.TXT", 0xE0004600, None, None),
    ("KEYBOARD.TXT", 0xE0004800, None, None),
    ("ROMAN.TXT", 0xE0004A00, None, None),
    ("ROMANIAN.TXT", 0xE0004B00, None, None),
    ("SYMBOL.TXT", 0xE0004C00, None, None),
    ("THAI.TXT", 0xE0004D00, None, None),
    ("TURKISH.TXT", 0xE0004E00, None, None),
]

# Pairs of JIS X 0208 codes whose characters the 1983 revision exchanged.
JIS1983_EXCHANGED = [
    (0x3033, 0x724D), (0x3229, 0x7274), (0x3342, 0x695A), (0x3349, 0x5978),
    (0x3376, 0x635E), (0x3443, 0x5E75), (0x3452, 0x6B5D), (0x375B, 0x7074),
    (0x395C, 0x6B74), (0x3C49, 0x6922), (0x3F59, 0x7057), (0x4128, 0x6C4D),
    (0x445B, 0x5464), (0x4557, 0x626A), (0x456E, 0x5B6D), (0x4573, 0x5E39),
    (0x4676, 0x6D6E), (0x4768, 0x6A24), (0x4930, 0x5B58), (0x4B79, 0x5056),
    (0x4C79, 0x692E), (0x4F36, 0x6446),
]


def added_in_1983(jis):
    """Codes JIS C 6226-1978 did not have: the later symbols of row 2, the
    box drawing of row 8 and 0x7421-0x7426."""
    row, cell = jis >> 8, jis & 0xFF
    return (row == 0x22 and cell >= 0x2F) or row == 0x28 or 0x7421 <= jis <= 0x7426


def mask_of(block):
    return 0xFFFF0000 if block >> 28 == 0xC else 0xFFFFFF00


def read_pairs(path):
    """(code field, unicode field) of each mapping line."""
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if len(line) >= 2:
                yield line[0], line[-1] if len(line) == 2 else line[1]


def parse_unicode(field):
    """A tuple of code points, and the direction tag ('RL', 'LR' or None)."""
    tag = None
    if field.startswith("<"):
        tag = field[1:3]
        field = field[5:]
    return tuple(int(x, 16) for x in field.split("+")), tag


def jis0212_codes():
    """{row/cell: unicode} from perl's Encode."""
    script = (
        'use Encode; binmode STDOUT;'
        'for my $r (0x21..0x7E) { for my $c (0x21..0x7E) {'
        ' my $s = Encode::decode("jis0212-raw", pack("CC", $r, $c), Encode::FB_QUIET);'
        ' printf "%04X %04X\\n", $r * 256 + $c, ord($s) if length($s) == 1; } }')
    out = subprocess.run(["perl", "-e", script], capture_output=True, text=True, check=True).stdout
    result = {}
    for line in out.splitlines():
        code, uni = line.split()
        result[int(code, 16)] = int(uni, 16)
    return result


def main():
    charmaps, out_cpp, out_blob = sys.argv[1:4]
    # members[key] = codes whose mapping gives that key (a tuple of code
    # points); composite codes of byte pairs are listed under their key too.
    members = {}
    leafs = []  # (composite code, leaf codes)

    def add(key, code):
        members.setdefault(key, []).append(code)

    jis = {}
    with open(os.path.join(charmaps, "jis", "JIS0208.TXT"), encoding="latin-1") as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if len(fields) == 3:
                jis[int(fields[1], 16)] = int(fields[2], 16)
    swapped = {}
    for a, b in JIS1983_EXCHANGED:
        swapped[a], swapped[b] = b, a
    for code, uni in jis.items():
        add((uni,), 0xC0010000 | code)
        if code not in (0x7425, 0x7426):
            add((uni,), 0xC0030000 | code)
    for code in jis:
        if added_in_1983(code):
            continue
        add((jis[swapped.get(code, code)],), 0xC0040000 | code)
    for code, uni in jis0212_codes().items():
        add((uni,), 0xC0050000 | code)
    for b in range(0x20, 0x7F):
        add(({0x5C: 0xA5, 0x7E: 0x203E}.get(b, b),), 0xE0000100 | b)
    for b in range(0xA1, 0xE0):
        add((0xFF61 + b - 0xA1,), 0xE0000100 | b)
    for part in ISO_PARTS:
        for code, uni in read_pairs(os.path.join(charmaps, "iso-8859", "8859-%d.TXT" % part)):
            add((int(uni, 16),), 0xE0002000 + part * 0x100 + int(code, 16))

    composites = {}  # sequence -> composite code of block 0xC015

    def composite_of(seq):
        if seq not in composites:
            composites[seq] = U_COMPOSITE + len(composites)
            leafs.append((composites[seq], [U_BMP | c for c in seq]))
        return composites[seq]

    for name, block, rl_block, pair_block in MAC_SETS:
        next_pair = pair_block
        lines = sorted(read_pairs(os.path.join(charmaps, "apple", name)),
                       key=lambda p: [int(x, 16) for x in p[0].split("+")])
        for code_field, uni_field in lines:
            seq, tag = parse_unicode(uni_field)
            if len(seq) > 1:
                composite_of(seq)
            byte_codes = [int(x, 16) for x in code_field.split("+")]
            if len(byte_codes) > 1:
                code = next_pair
                next_pair += 1
                leafs.append((code, [block | b for b in byte_codes]))
            elif tag == "RL" and rl_block is not None:
                code = rl_block | byte_codes[0]
            else:
                code = block | byte_codes[0]
            add(seq, code)

    # Rings: each key's Unicode member and the codes that map to it, in
    # ascending order of code.
    tables = [(b, 0xFFFF0000) for b in TWO_BYTE] + [(b, 0xFFFFFF00) for b in SINGLE_BYTE]
    offsets = {}
    total = 0
    for block, mask in tables:
        offsets[block] = total
        total += (~mask & 0xFFFFFFFF) + 1

    def index_of(code):
        block = code & mask_of(code & 0xFFFF0000 if code >> 28 == 0xC else code)
        return offsets[block] + (code & ~mask_of(block) & 0xFFFFFFFF)

    nxt = list(range(total))
    for key, codes in members.items():
        if len(key) == 1:
            if key[0] > 0xFFFF:
                continue
            uni = U_BMP | key[0]
        else:
            uni = composites[key]
        ring = sorted(set(codes + [uni]))
        for a, b in zip(ring, ring[1:] + ring[:1]):
            nxt[index_of(a)] = index_of(b)

    with open(out_blob, "wb") as f:
        for block, mask in tables:
            n = (~mask & 0xFFFFFFFF) + 1
            base = offsets[block]
            f.write(b"".join(struct.pack("<II", block | i, nxt[base + i]) for i in range(n)))

    leafs.sort(key=lambda p: p[1])
    with open(out_cpp, "w") as f:
        f.write("// Generated by runtime/charset/gen_charset.py; do not edit.\n")
        f.write('#include "runtime/charset/charset_data.h"\n\n')
        f.write('__asm__(".section .rodata\\n.balign 8\\n.globl charset_entries\\n"\n')
        f.write('        "charset_entries:\\n.incbin \\"%s\\"\\n.previous\\n");\n\n'
                % os.path.abspath(out_blob))
        f.write("const code_table charset_tables[] = {\n")
        for i, (block, mask) in enumerate(tables):
            link = "&charset_tables[%d]" % (i + 1) if i + 1 < len(tables) else "nullptr"
            f.write("    {%s, static_cast<l_char>(0x%08Xu), static_cast<l_char>(0x%08Xu), %d,"
                    " charset_entries + %d},\n"
                    % (link, block, mask, (~mask & 0xFFFFFFFF) + 1, offsets[block]))
        f.write("};\nconst int charset_table_count = %d;\n" % len(tables))
        f.write("const int charset_entry_count = %d;\n\n" % total)
        for i, (code, seq) in enumerate(leafs):
            f.write("static const l_char leaf_%d[] = {%s, 0};\n"
                    % (i, ", ".join("static_cast<l_char>(0x%08Xu)" % c for c in seq)))
        f.write("\nconst cb_pair leaf_to_node[] = {\n")
        for i, (code, seq) in enumerate(leafs):
            f.write("    {static_cast<l_char>(0x%08Xu), leaf_%d},\n" % (code, i))
        f.write("};\nconst cb_pair node_to_leaf[] = {\n")
        for i, (code, seq) in sorted(enumerate(leafs), key=lambda p: p[1][0]):
            f.write("    {static_cast<l_char>(0x%08Xu), leaf_%d},\n" % (code, i))
        f.write("};\nconst int node_count = %d;\n" % len(leafs))


if __name__ == "__main__":
    main()
