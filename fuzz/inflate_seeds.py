#!/usr/bin/env python3
"""Seeds for fuzz_inflate and fuzz_decrypt_inflate, made on the spot (nothing downloaded).

Usage: fuzz/inflate_seeds.py INFLATE_CORPUS_DIR DECRYPT_INFLATE_CORPUS_DIR
fuzz_inflate inputs are one mode byte (bit 0: Deflate64) and the compressed stream;
fuzz_decrypt_inflate inputs add the check byte after the mode byte. Streams: raw Deflate from
Python's zlib at several levels and strategies over text, runs and random bytes, and, when
SETUP_FIXTURES points at the shared fixtures, the Deflate and Deflate64 items of a few
archives (taken whole from their local headers).
"""
import os
import random
import struct
import sys
import zlib


def streams():
    rng = random.Random(1)
    words = b"the archive installer window folder plug-in stream deflate of and to a data".split()
    for n in (0, 1, 10, 100, 1000, 5000, 40000):
        text = b" ".join(rng.choice(words) for _ in range(n))[:n]
        runs = bytes(rng.getrandbits(8) for _ in range(max(1, n // 16))) * 16
        noise = bytes(rng.getrandbits(8) for _ in range(n // 4))
        for data in (text, runs[:n], noise):
            for level in (0, 1, 6, 9):
                for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_RLE,
                                 zlib.Z_HUFFMAN_ONLY):
                    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
                    yield rng.choice((0, 1)), c.compress(data) + c.flush()
    root = os.environ.get("SETUP_FIXTURES", "")
    for name in ("real/commons-COMPRESS-380.zip", "real/commons-COMPRESS-380-dd.zip",
                 "real/commons-COMPRESS-380-readbeyondmemory.zip",
                 "generated/gen-deflate64-len285-handmade.zip"):
        path = os.path.join(root, "zip", name)
        if root and os.path.exists(path):
            yield from fixture_items(path)


def fixture_items(path):
    b = open(path, "rb").read()
    end = b.rfind(b"PK\x05\x06")
    count, = struct.unpack_from("<H", b, end + 10)
    at, = struct.unpack_from("<I", b, end + 16)
    for _ in range(count):
        method, = struct.unpack_from("<H", b, at + 10)
        size, = struct.unpack_from("<I", b, at + 20)
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", b, at + 28)
        local, = struct.unpack_from("<I", b, at + 42)
        local_name, local_extra = struct.unpack_from("<HH", b, local + 26)
        start = local + 30 + local_name + local_extra
        if method in (8, 9) and size < 60000:
            yield (1 if method == 9 else 0), b[start:start + size]
        at += 46 + name_len + extra_len + comment_len


def main():
    inflate_dir, decrypt_dir = sys.argv[1], sys.argv[2]
    os.makedirs(inflate_dir, exist_ok=True)
    os.makedirs(decrypt_dir, exist_ok=True)
    for i, (mode, data) in enumerate(streams()):
        with open(os.path.join(inflate_dir, "seed%04d" % i), "wb") as f:
            f.write(bytes([mode]) + data)
        with open(os.path.join(decrypt_dir, "seed%04d" % i), "wb") as f:
            f.write(bytes([mode, i & 0xFF]) + data)


if __name__ == "__main__":
    main()
