#!/usr/bin/python3
"""Writes .bf files as the first, unkeyed transform made them:
    unkeyed_bf.py SRC DST FIRST SECOND [SRC DST FIRST SECOND ...]
FIRST and SECOND are the two header values of each file. Every table of that transform is
zero, so each chained block only has its two words exchanged; in bytes, with
stored bytes before offset 0 counting as 0:
    stored[8k + j]     = image[8k + 4 + j] ^ stored[8k - 4 + j]
    stored[8k + 4 + j] = image[8k + j]     ^ stored[8k - 8 + j]
Standard library only."""

import struct
import sys


def image_of(data, first, second):
    n = len(data)
    total = (n + 12 + 7) // 8 * 8
    head = struct.pack("<III", first, second, n)
    return head + data + bytes(total - n - 12)


def unkeyed(image):
    stored = bytearray(len(image))

    def at(i):
        return stored[i] if i >= 0 else 0

    for k in range(len(image) // 8):
        for j in range(4):
            stored[8 * k + j] = image[8 * k + 4 + j] ^ at(8 * k - 4 + j)
            stored[8 * k + 4 + j] = image[8 * k + j] ^ at(8 * k - 8 + j)
    return bytes(stored)


def main(argv):
    args = argv[1:]
    if not args or len(args) % 4:
        sys.exit("usage: unkeyed_bf.py SRC DST FIRST SECOND [SRC DST FIRST SECOND ...]")
    for at in range(0, len(args), 4):
        src, dst, first, second = args[at:at + 4]
        with open(src, "rb") as f:
            data = f.read()
        out = unkeyed(image_of(data, int(first, 0), int(second, 0)))
        with open(dst, "wb") as f:
            f.write(out)


if __name__ == "__main__":
    main(sys.argv)
