#!/usr/bin/env python3
"""Writes Setup.exe's icon: the publisher's round logo (an orange disc with a white rim, a
white dot and three white sound arcs) at 16, 24, 32, 48 and 256 pixels. Every size is an RGBA
PNG image (Windows reads PNG images of any size in an icon since Vista), filtered as compresses
it best, its zlib stream made by the zopfli program (the same data, about 8 % smaller than
zlib's best), so that the programs that carry the icon stay small. Otherwise standard library
only; edges are anti-aliased from signed distances, as the window's own pictures are.

Usage: make_icon.py ZOPFLI OUTPUT.ico   (ZOPFLI: the path of the zopfli program)
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

SIZES = (16, 24, 32, 48, 256)


def length(x, y):
    return math.hypot(x, y)


def arc_distance(x, y, radius, half_angle, thickness):
    if abs(math.atan2(y, x)) <= half_angle:
        return abs(length(x, y) - radius) - thickness / 2
    ex, ey = radius * math.cos(half_angle), radius * math.sin(half_angle)
    return min(length(x - ex, y - ey), length(x - ex, y + ey)) - thickness / 2


def render(size):
    """Rows of (r, g, b, a) tuples, top to bottom, on a 550-unit design scaled to `size`."""
    unit = 550.0 / size
    white = (255.0, 255.0, 255.0)
    half_angle = math.radians(50)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            # Design coordinates of the pixel's centre, relative to the disc's centre.
            x = (px + 0.5) * unit - 275
            y = (py + 0.5) * unit - 275
            r = length(x, y)
            t = min(r / 274, 1.0)
            layers = [
                (r - 274, (255.0, 128 - 45 * t, 64 - 64 * t)),
                (abs(r - 241) - 5, white),
                (r - 30, white),
            ] + [(arc_distance(x, y, radius, half_angle, 16), white) for radius in (80, 130, 180)]
            color, alpha = (0.0, 0.0, 0.0), 0.0
            for distance, layer in layers:
                # Coverage over one output pixel (unit design units wide).
                cover = min(max(0.5 - distance / unit, 0.0), 1.0)
                if cover <= 0:
                    continue
                out = cover + alpha * (1 - cover)
                color = tuple((s * cover + d * alpha * (1 - cover)) / out for s, d in zip(layer, color))
                alpha = out
            row.append(tuple(int(round(min(max(c, 0), 255))) for c in color) + (int(round(alpha * 255)),))
        rows.append(row)
    return rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, line, above):
    """A row of RGBA bytes behind PNG filter `kind` (none, sub, up, average, Paeth)."""
    out = bytearray(len(line))
    for i, x in enumerate(line):
        a = line[i - 4] if i >= 4 else 0
        b = above[i]
        c = above[i - 4] if i >= 4 else 0
        predictor = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
        out[i] = (x - predictor) & 0xFF
    return bytes((kind,)) + bytes(out)


def filtered_rows(rows, kind):
    """The image's filtered rows: every row with filter `kind`, or with kind None each row with
    the filter whose bytes, taken as signed, add up to the least (the usual heuristic)."""
    lines = [bytes(v for pixel in row for v in pixel) for row in rows]
    out = []
    for index, line in enumerate(lines):
        above = lines[index - 1] if index > 0 else bytes(len(line))
        kinds = range(5) if kind is None else (kind,)
        candidates = [filter_row(k, line, above) for k in kinds]
        out.append(min(candidates, key=lambda f: sum(v if v < 128 else 256 - v for v in f[1:])))
    return b"".join(out)


def zopfli_zlib(zopfli, raw):
    """`raw` as a zlib stream made by the zopfli program; the stream is checked by inflating it."""
    with tempfile.TemporaryDirectory() as folder:
        name = os.path.join(folder, "rows")
        with open(name, "wb") as output:
            output.write(raw)
        data = subprocess.run([zopfli, "--zlib", "-c", "--i15", name], check=True,
                              stdout=subprocess.PIPE).stdout
    if zlib.decompress(data) != raw:
        sys.exit("zopfli made a stream that does not inflate to its input")
    return data


def png_image(zopfli, rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    # The fixed filter or the per-row choice that zlib compresses best, then compressed by zopfli.
    raw = min((filtered_rows(rows, kind) for kind in (None, 0, 1, 2, 3, 4)),
              key=lambda candidate: len(zlib.compress(candidate, 9)))
    data = zopfli_zlib(zopfli, raw)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    zopfli = sys.argv[1]
    images = [(size, png_image(zopfli, render(size))) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        dimension = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[2], "wb") as output:
        output.write(directory + entries + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()
