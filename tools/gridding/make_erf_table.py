#!/usr/bin/python3
"""Writes tools/gridding/erf_table.h: erf on [0, 6) as 768 polynomials of degree 5.

    /usr/bin/python3 tools/gridding/make_erf_table.py > tools/gridding/erf_table.h &&
        clang-format -i tools/gridding/erf_table.h

Piece k covers [k/128, (k+1)/128) and is the polynomial in v = a - (k + 1/2)/128 that takes
erf's values at the 6 Chebyshev nodes of the piece, solved in 40-digit arithmetic
(Debian python3-mpmath) and rounded to doubles. The largest difference from erf, checked
here at 2001 points a piece, is printed on standard error.
"""
import sys

import mpmath

mpmath.mp.dps = 40
WIDTH, PIECES, DEGREE = 0.0078125, 768, 5


def piece(k):
    mid = (k + 0.5) * WIDTH
    nodes = [mid + WIDTH / 2 * mpmath.cos(mpmath.pi * (j + 0.5) / (DEGREE + 1)) for j in range(DEGREE + 1)]
    a = mpmath.matrix([[(x - mid) ** p for p in range(DEGREE + 1)] for x in nodes])
    c = mpmath.lu_solve(a, mpmath.matrix([mpmath.erf(x) for x in nodes]))
    return [float(c[p]) for p in range(DEGREE + 1)]


def horner(cs, v):
    r = 0.0
    for c in reversed(cs):
        r = r * v + c
    return r


def main():
    table = [piece(k) for k in range(PIECES)]
    worst = 0.0
    for k, cs in enumerate(table):
        for n in range(2001):
            a = k * WIDTH + WIDTH * n / 2000
            worst = max(worst, abs(horner(cs, a - (k + 0.5) * WIDTH) - float(mpmath.erf(a))))
    print(f"largest difference from erf: {worst:.3g}", file=sys.stderr)
    w = round(1 / WIDTH)
    print(f"// Written by tools/gridding/make_erf_table.py: erf on [0, 6) in {PIECES} pieces of 1/{w},")
    print(f"// each the degree-{DEGREE} polynomial through erf's values at the piece's Chebyshev nodes,")
    print(f"// in powers of v = a - (k + 1/2) / {w}, lowest first. Do not edit; run the script.")
    print("#pragma once")
    print()
    print("namespace zephalor::gridding::erf_table {")
    print()
    print(f"inline constexpr int kPieces = {PIECES};")
    print(f"inline constexpr int kTerms = {DEGREE + 1};")
    row = 1 << (DEGREE).bit_length()  # a power of two: a row's address is a shift
    print(f"inline constexpr int kRow = {row}; // a piece's terms, then zeros")
    print(f"inline constexpr double kPerUnit = {1 / WIDTH:.1f}; // pieces per unit of a")
    print("alignas(64) inline constexpr double kCoef[kPieces][kRow] = {")
    for cs in table:
        print("    {" + ", ".join(repr(c) for c in cs + [0.0] * (row - len(cs))) + "},")
    print("};")
    print()
    print("} // namespace zephalor::gridding::erf_table")


if __name__ == "__main__":
    main()
