#!/usr/bin/env python3
"""Renders assets/korvel-icon.svg into korvel.ico: 16, 24, 32, 48 and 256 pixels.

Usage: make-icon.py SOURCE.svg OUTPUT.ico

Each size is drawn from the drawing itself rather than scaled from another, so
that small sizes stay sharp. Only the standard library and integer or IEEE
arithmetic are used, so the file comes out byte for byte the same each time.
The 256-pixel image is stored as PNG, as the platform's own icons are at that
size: it costs korvel.exe's start-up nothing measurable (see
docs/benchmark.md) and keeps the file a fourteenth of the size.
"""

import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

SIZES = (16, 24, 32, 48, 256)
PNG_FROM = 256  # images this large or larger are stored as PNG
SVG = "{http://www.w3.org/2000/svg}"


def colour(text):
    m = re.fullmatch(r"#([0-9a-fA-F]{6})", text.strip())
    if not m:
        raise ValueError(f"fill {text!r}: only #rrggbb is understood")
    v = int(m.group(1), 16)
    return (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF


def number(element, name, default=None):
    value = element.get(name)
    if value is None:
        if default is None:
            raise ValueError(f"<{element.tag}> needs {name}")
        return default
    return float(value)


def inside_rect(x, y, left, top, right, bottom, r):
    if x < left or x >= right or y < top or y >= bottom:
        return False
    cx = min(max(x, left + r), right - r)
    cy = min(max(y, top + r), bottom - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_polygon(x, y, points):
    inside = False
    n = len(points)
    for i in range(n):
        x1, y1 = points[i]
        x2, y2 = points[(i + 1) % n]
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def shapes(path):
    """The drawing as (bounds, test, rgb) in painting order."""
    root = ET.parse(path).getroot()
    if root.get("viewBox") != "0 0 256 256":
        raise ValueError("the drawing must have viewBox 0 0 256 256")
    out = []
    for e in root.iter():
        tag = e.tag.replace(SVG, "")
        if tag in ("svg",):
            continue
        if tag == "rect":
            left, top = number(e, "x"), number(e, "y")
            right, bottom = left + number(e, "width"), top + number(e, "height")
            r = number(e, "rx", 0.0)
            test = lambda x, y, a=(left, top, right, bottom, r): inside_rect(x, y, *a)
            bounds = (left, top, right, bottom)
        elif tag == "circle":
            cx, cy, r = number(e, "cx"), number(e, "cy"), number(e, "r")
            test = lambda x, y, c=(cx, cy, r): (x - c[0]) ** 2 + (y - c[1]) ** 2 <= c[2] ** 2
            bounds = (cx - r, cy - r, cx + r, cy + r)
        elif tag == "polygon":
            values = [float(v) for v in re.split(r"[\s,]+", e.get("points").strip())]
            points = list(zip(values[0::2], values[1::2]))
            test = lambda x, y, p=points: inside_polygon(x, y, p)
            xs, ys = [p[0] for p in points], [p[1] for p in points]
            bounds = (min(xs), min(ys), max(xs), max(ys))
        else:
            raise ValueError(f"<{tag}> is not understood")
        out.append((bounds, test, colour(e.get("fill", ""))))
    return out


def render(drawing, size):
    """Straight (not premultiplied) RGBA rows, top row first."""
    grid = 4 if size < 256 else 2  # samples per pixel along each axis
    scale = 256.0 / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(grid):
                y = (py + (sy + 0.5) / grid) * scale
                for sx in range(grid):
                    x = (px + (sx + 0.5) / grid) * scale
                    for (left, top, right, bottom), test, rgb in reversed(drawing):
                        if left <= x <= right and top <= y <= bottom and test(x, y):
                            r, g, b, a = r + rgb[0], g + rgb[1], b + rgb[2], a + 1
                            break
            n = grid * grid
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(((r + a // 2) // a, (g + a // 2) // a, (b + a // 2) // a,
                            (255 * a + n // 2) // n))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(rows):
    """A 32-bit icon image: header, colour rows bottom-up, then the AND mask."""
    size = len(rows)
    mask_row = (size + 31) // 32 * 4
    colour_bytes = bytearray()
    mask_bytes = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for x, (r, g, b, a) in enumerate(row):
            colour_bytes += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask_bytes += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         len(colour_bytes) + len(mask_bytes), 0, 0, 0, 0)
    return header + bytes(colour_bytes) + bytes(mask_bytes)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    drawing = shapes(sys.argv[1])
    images = []
    for size in SIZES:
        rows = render(drawing, size)
        images.append((size, png(rows) if size >= PNG_FROM else dib(rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(sys.argv[2], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
