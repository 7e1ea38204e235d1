#!/usr/bin/env python3
"""Seeds for fuzz_chunked_inflate: contents cut into chunks that zlib deflates apart (a fresh
raw stream each, Z_SYNC_FLUSH but for the last), in the target's input layout: the content's
size (32 bits), the chunk table sub-field's data size (16 bits) and data, the Deflate data."""
import os
import random
import struct
import sys
import zlib


def seed(content, chunk):
    sizes, data = [], b""
    for at in range(0, len(content), chunk):
        piece = content[at:at + chunk]
        last = at + chunk >= len(content)
        z = zlib.compressobj(6, zlib.DEFLATED, -15)
        out = z.compress(piece) + z.flush(zlib.Z_FINISH if last else zlib.Z_SYNC_FLUSH)
        sizes.append(len(out))
        data += out
    table = struct.pack("<BII", 1, chunk, len(sizes)) + b"".join(struct.pack("<I", s) for s in sizes)
    return struct.pack("<IH", len(content), len(table)) + table + data


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(7)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"epsilon", b"zeta", b"eta", b"theta"]
    text = b" ".join(rng.choice(words) for _ in range(6000))
    noise = bytes(rng.randrange(256) for _ in range(3000))
    cases = [(text[:900], 1000), (text[:1000], 1000), (text[:1001], 1000),
             (text[:7000], 1024), (noise + text[:3000], 2048), (b"a" * 5000, 700)]
    for i, (content, chunk) in enumerate(cases):
        with open(os.path.join(folder, "seed%d" % i), "wb") as f:
            f.write(seed(content, chunk))


if __name__ == "__main__":
    main()
