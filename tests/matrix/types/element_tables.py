#!/usr/bin/python3
# Expected tables of the element types, computed independently with
# Python and numpy: the companding curve T and its inverse S, the
# saturating store of 64-bit integers, integer-to-integer and
# floating-to-floating conversions by numpy's astype, and 2x2 means of
# int16 blocks truncated toward zero.
import warnings
import numpy as np

warnings.simplefilter("ignore")

def T(u):
    x = u - 127.5
    return int(np.rint(x + x ** 3 / 127.5 ** 2))

for u in range(256):
    print("T", u, T(u))
# S(s): the largest u whose T(u) does not exceed s; 0 below -255, 255 from 256.
for s in range(-300, 301):
    if s >= 256:
        v = 255
    elif s < -255:
        v = 0
    else:
        v = max([u for u in range(256) if T(u) <= s], default=0)
    print("S", s, v)

ints = {2: np.int8, 3: np.int16, 4: np.int32, 5: np.int64, 6: np.uint8, 7: np.uint16, 8: np.uint32, 9: np.uint64}
values = [0, 1, -1, 127, 128, 255, 256, -129, 32767, -32769, 65535, 70000, 2**31 - 1, 2**31, -2**31 - 1,
          2**32 - 1, 2**40 + 5, -2**40, 2**63 - 1, -2**63]
for code, t in ints.items():
    info = np.iinfo(t)
    for v in values:
        # round_int: saturating for 8- to 32-bit types, the 64-bit value unchanged otherwise.
        if code in (5, 9):
            stored = int(np.array(v, dtype=np.int64).astype(t))
        else:
            stored = min(max(v, int(info.min)), int(info.max))
        print("R", code, v, stored)
for v in values:
    print("RF", v, repr(float(np.float32(np.int64(v)))), repr(float(np.float64(np.int64(v)))))
# Integer element of one type read as a QN integer and stored into another:
# numpy astype between the integer types (wrapping).
for a, ta in ints.items():
    for v in values:
        src = np.array(v, dtype=np.int64).astype(ta)
        for b, tb in ints.items():
            print("C", a, b, int(src), int(src.astype(tb)))
for v in [0.1, 1.5, -2.75, 1e39, -1e-46, 3.4028234663852886e38, 16777217.0]:
    print("F", repr(v), repr(float(np.float64(v).astype(np.float32))))
rng = np.random.default_rng(7)
block = rng.integers(-300, 300, size=(4, 6)).astype(np.int16)
means = np.trunc(block.reshape(2, 2, 3, 2).transpose(0, 2, 1, 3).reshape(2, 3, 4).sum(axis=2) / 4.0).astype(np.int16)
print("B", " ".join(str(int(x)) for x in block.flatten()))
print("M", " ".join(str(int(x)) for x in means.flatten()))
