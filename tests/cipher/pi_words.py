#!/usr/bin/python3
"""Prints the first 1,042 32-bit words of the fractional part of pi, one
hexadecimal word a line, computed from Machin's formula
pi = 16 atan(1/5) - 4 atan(1/239) in fixed-point integer arithmetic.
Standard library only."""

import sys

WORDS = 1042
GUARD = 64  # extra bits that absorb the truncation error of the series
BITS = WORDS * 32 + GUARD


def atan_inverse(x, one):
    """atan(1/x) scaled by `one`, summed until the terms vanish."""
    total = term = one // x
    x2 = x * x
    k = 1
    sign = -1
    while term:
        term //= x2
        total += sign * (term // (2 * k + 1))
        sign = -sign
        k += 1
    return total


def pi_words(count=WORDS):
    one = 1 << BITS
    pi = 16 * atan_inverse(5, one) - 4 * atan_inverse(239, one)
    fraction = (pi - 3 * one) >> GUARD
    return [(fraction >> (32 * (WORDS - 1 - i))) & 0xFFFFFFFF for i in range(count)]


if __name__ == "__main__":
    out = sys.stdout
    for w in pi_words():
        out.write("%08X\n" % w)
