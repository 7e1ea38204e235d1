#!/usr/bin/env python3
"""Writes Setup.exe's icon: the publisher's round logo (an orange disc with a white rim, a
white dot and three white sound arcs) at 16, 24, 32, 48 and 256 pixels. The small sizes are
32-bit DIB images, the 256-pixel one a PNG, as ICO files hold them. Standard library only;
edges are anti-aliased from signed distances, as the window's own pictures are.

Usage: make_icon.py OUTPUT.ico
"""
import math
import struct
import sys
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


def dib_image(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def png_image(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + bytes(v for pixel in row for v in pixel) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = [(size, png_image(render(size)) if size >= 256 else dib_image(render(size))) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        dimension = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as output:
        output.write(directory + entries + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()
