#!/usr/bin/env python3
"""Model of the image effects, written from the per-channel rules (not the
word formula the C++ code uses): colour channels halved for dark and
0x80 + half for bright, alpha (a >> 1) | (a & 0x80) for both; the banded
forms change the pixels of the four border bands only.

Writes the expected-value table the C++ tests compare against
(eff_model_cases.h); with --check FILE it exits 1 when FILE differs from
what it would write."""
import sys


def channel_effect(word, bright):
    a, r, g, b = (word >> 24) & 0xFF, (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF
    a = (a >> 1) | (a & 0x80)
    r, g, b = (v >> 1 for v in (r, g, b))
    if bright:
        r, g, b = (0x80 + v for v in (r, g, b))
    return (a << 24) | (r << 16) | (g << 8) | b


WORDS = [0xFF204060, 0x00FFFFFF, 0x80000000, 0x80FFFFFF, 0xFFFFFFFF, 0x00000000, 0x7F010203,
         0x12345678, 0xFEDCBA98, 0x01FF00FF]


def source_word(x, y):
    # The band fixture's pixel at (x, y), the same expression as the C++ test.
    return (0xFF000000 | (x * 0x1F) << 16 | (y * 0x17) << 8 | ((x + y) * 5 & 0xFF)) & 0xFFFFFFFF


def band_cells(width, height, bw, bh):
    bw, bh = min(bw, width), min(bh, height)
    cells = set()
    for y in range(height):
        for x in range(width):
            if y < bh or y >= height - bh or x < bw or x >= width - bw:
                cells.add((x, y))
    return cells


# width, height, row length, band width, band height
BANDS = [(7, 5, 9, 0, 0), (7, 5, 9, 2, 1), (7, 5, 9, 7, 5), (7, 5, 9, 9, 9), (6, 6, 6, 3, 3), (5, 4, 8, 1, 2)]


def band_checksum(width, height, row_length, bw, bh, bright):
    """Sum (mod 2**32) of word * (index + 1) over the whole buffer, the
    padding past the width holding the pattern 0xDEAD0000 | index."""
    cells = band_cells(width, height, bw, bh)
    total = 0
    for y in range(height):
        for x in range(row_length):
            i = y * row_length + x
            if x < width:
                w = source_word(x, y)
                if (x, y) in cells:
                    w = channel_effect(w, bright)
            else:
                w = 0xDEAD0000 | i
            total = (total + w * (i + 1)) & 0xFFFFFFFF
    return total


def table():
    out = ["// Written by eff_model.py; do not edit.", "#pragma once", "#include <cstdint>", "",
           "struct EffWordCase { std::uint32_t word, dark, bright; };",
           "inline constexpr EffWordCase kEffWordCases[] = {"]
    for w in WORDS:
        out.append("    {0x%08X, 0x%08X, 0x%08X}," % (w, channel_effect(w, False), channel_effect(w, True)))
    out += ["};", "",
            "struct EffBandCase { int width, height, row_length, bw, bh; std::uint32_t dark_sum, bright_sum; };",
            "inline constexpr EffBandCase kEffBandCases[] = {"]
    for (w, h, rl, bw, bh) in BANDS:
        out.append("    {%d, %d, %d, %d, %d, 0x%08X, 0x%08X}," %
                   (w, h, rl, bw, bh, band_checksum(w, h, rl, bw, bh, False), band_checksum(w, h, rl, bw, bh, True)))
    out.append("};")
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    text = table()
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2]) as f:
            sys.exit(0 if f.read() == text else 1)
    sys.stdout.write(text)
