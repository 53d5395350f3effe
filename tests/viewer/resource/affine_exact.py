#!/usr/bin/env python3
"""Exact affine transforms through three point pairs.

Each input line holds twelve numbers: the source and destination of three
control points (s1x s1y d1x d1y s2x s2y d2x d2y s3x s3y d3x d3y), written
as hexadecimal floating texts (exact) of the floats the map code stores. Each output
line holds the six exact coefficients x0 y0 a b c d of the transform
x' = x0 + a x + b y, y' = y0 + c x + d y, rounded once to the nearest
double, or the word "collinear".
"""
import sys
from fractions import Fraction


def solve(v):
    s1, d1, s2, d2, s3, d3 = [(v[i], v[i + 1]) for i in range(0, 12, 2)]
    # Two equations per coordinate: a (s2 - s1) + b (s2y - s1y) = d2 - d1, ...
    ux, uy = s2[0] - s1[0], s2[1] - s1[1]
    wx, wy = s3[0] - s1[0], s3[1] - s1[1]
    det = ux * wy - uy * wx
    if det == 0:
        return None
    out = []
    for k in (0, 1):
        p, q = d2[k] - d1[k], d3[k] - d1[k]
        m0 = (p * wy - q * uy) / det
        m1 = (ux * q - wx * p) / det
        out.append((m0, m1, d1[k] - m0 * s1[0] - m1 * s1[1]))
    (a, b, x0), (c, d, y0) = out
    return [x0, y0, a, b, c, d]


for line in sys.stdin:
    values = [Fraction(float.fromhex(t)) for t in line.split()]
    if len(values) != 12:
        continue
    result = solve(values)
    print("collinear" if result is None else " ".join(repr(float(x)) for x in result))
