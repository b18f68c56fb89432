#!/usr/bin/python3
"""Checks the archive cipher's .bf files against pycryptodome's Blowfish:
    bf_peer.py BFTOOL
BFTOOL is the test driver (bftool enc|dec SRC DST PASSWORD). Our files must
decipher under pycryptodome (CBC, zero start block, the password as key) to
the .bf image layout, and images pycryptodome makes must decipher with ours.
Runs under /usr/bin/python3, where Debian's Cryptodome module lives."""

import os
import random
import struct
import subprocess
import sys
import tempfile

from Cryptodome.Cipher import Blowfish

SIZE_ERROR = "error -2147221504: Incorrect size descriptor in Blowfish decryption"
SIZES = [0, 1, 4, 5, 12, 20, 65535, 65536, 65537, 1048576 + 3, 5 * 1000 * 1000 + 7]
PASSWORDS = [b"pw", b"secret", b"0123456789abcdef", "p\u00e4ssw\u00f6rd \u2603".encode(), bytes(range(1, 57))]
EXPECTED_IMAGE = {0: 16, 1: 16, 4: 16, 5: 24, 12: 24, 20: 32}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def reference_key(password):
    # pycryptodome takes 4 to 56 key bytes. Whole repetitions of a shorter
    # key give the same cyclic key stream, hence the same tables.
    key = password
    while len(key) < 4:
        key += password
    return key


def cipher(password):
    return Blowfish.new(reference_key(password), Blowfish.MODE_CBC, iv=bytes(8))


def run(tool, *args, threads=None):
    env = dict(os.environ)
    if threads is not None:
        env["QUILLON_THREADS"] = str(threads)
    return subprocess.run([tool, *args], capture_output=True, text=True, env=env)


def ours_to_reference(tool, work, rng):
    for size in SIZES:
        for password in PASSWORDS[:2] if size > 100000 else PASSWORDS:
            data = rng.randbytes(size)
            src, dst = os.path.join(work, "src"), os.path.join(work, "src.bf")
            with open(src, "wb") as f:
                f.write(data)
            r = run(tool, "enc", src, dst, password.decode())
            what = "enc size %d password %r" % (size, password)
            check(r.returncode == 0, what + ": " + r.stderr)
            with open(dst, "rb") as f:
                stored = f.read()
            total = (size + 12 + 7) // 8 * 8
            check(len(stored) == total, what + ": length %d" % len(stored))
            if size in EXPECTED_IMAGE:
                check(len(stored) == EXPECTED_IMAGE[size], what + ": image length")
            image = cipher(password).decrypt(stored)
            first, second, n = struct.unpack("<IIi", image[:12])
            check(first < 2**31 and second < 2**31, what + ": header values")
            check(n == size, what + ": length field %d" % n)
            check(image[12 : 12 + size] == data, what + ": data")
            check(image[12 + size :] == bytes(total - size - 12), what + ": padding")


def fixed_header(tool, work):
    src, dst = os.path.join(work, "abc"), os.path.join(work, "abc.bf")
    with open(src, "wb") as f:
        f.write(b"abc")
    r = run(tool, "--header", "287454020,1432778632", "enc", src, dst, "pw")
    check(r.returncode == 0, "fixed header: " + r.stderr)
    with open(dst, "rb") as f:
        image = cipher(b"pw").decrypt(f.read())
    check(image == struct.pack("<III", 0x11223344, 0x55667788, 3) + b"abc\0", "fixed header image")


def reference_to_ours(tool, work, rng):
    for size in SIZES:
        password = rng.choice(PASSWORDS)
        data = rng.randbytes(size)
        total = (size + 12 + 7) // 8 * 8
        image = struct.pack("<III", rng.getrandbits(31), rng.getrandbits(31), size) + data + bytes(total - size - 12)
        src, dst = os.path.join(work, "ref.bf"), os.path.join(work, "ref.out")
        with open(src, "wb") as f:
            f.write(cipher(password).encrypt(image))
        # Large images are deciphered on one thread and shared out over
        # several, which must not change a byte.
        for threads in (1, 7) if size > 1000000 else (None,):
            r = run(tool, "dec", src, dst, password.decode(), threads=threads)
            what = "dec size %d password %r threads %s" % (size, password, threads)
            check(r.returncode == 0, what + ": " + r.stderr)
            with open(dst, "rb") as f:
                check(f.read() == data, what + ": data")


def wrong_password(tool, work, rng):
    src, bf, out = (os.path.join(work, n) for n in ("w", "w.bf", "w.out"))
    with open(src, "wb") as f:
        f.write(rng.randbytes(1000))
    check(run(tool, "enc", src, bf, "secret").returncode == 0, "wrong password: enc")
    for password in ("Secret", ""):
        r = run(tool, "dec", bf, out, password)
        check(r.returncode == 2 and r.stderr.strip() == SIZE_ERROR, "wrong password %r: %s" % (password, r.stderr))
        check(not os.path.exists(out), "wrong password %r: no destination" % password)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: bf_peer.py BFTOOL")
    tool = sys.argv[1]
    rng = random.Random(5)
    with tempfile.TemporaryDirectory() as work:
        ours_to_reference(tool, work, rng)
        fixed_header(tool, work)
        reference_to_ours(tool, work, rng)
        wrong_password(tool, work, rng)
    if failures:
        sys.exit("%d failures" % len(failures))
    print("all .bf checks passed")


if __name__ == "__main__":
    main()
