#!/usr/bin/env python3
"""Draws the launcher's embedded pictures and writes them out as C++ byte arrays.

Run from the repository root after changing a picture:

    python3 launcher/tools/make_resources.py

It rewrites launcher/resources/{Images,LookAndFeelImages,BinaryData}.{h,cpp}, and the program
icon as files for the desktop, launcher/resources/icons/VARDENLauncher-<size>.png. The pictures are
drawn here from shapes (signed distances, one sample per pixel with a one-pixel soft edge), so
nothing outside this script goes into them. The output is deterministic.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(os.path.dirname(HERE), "resources")


def argb(value):
    return ((value >> 16) & 255, (value >> 8) & 255, value & 255, (value >> 24) & 255)


# The launcher's own palette: window background, border blue, jack fill, wire blue.
PAPER = argb(0xffeeece1)
BORDER = argb(0xffb0b0ff)
JACK = argb(0xff9696c1)
WIRE = argb(0xff8484bf)
INK = argb(0xff4c4c66)
FOLDER = argb(0xffd7d1b5)
FOLDER_DARK = argb(0xffa39a78)


def coverage(distance, scale):
    """Coverage of a pixel by a shape from its signed distance (negative inside), in pixels."""
    d = distance * scale
    return min(1.0, max(0.0, 0.5 - d))


def rounded_box(px, py, x, y, w, h, r):
    cx, cy = x + w / 2.0, y + h / 2.0
    qx = abs(px - cx) - (w / 2.0 - r)
    qy = abs(py - cy) - (h / 2.0 - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def s_wire(px, py, x0, y0, x1, y1, half_width):
    """Distance to an S-shaped wire that leaves and enters horizontally, like the Patcher's."""
    if px < x0:
        return math.hypot(px - x0, py - y0) - half_width
    if px > x1:
        return math.hypot(px - x1, py - y1) - half_width
    t = (px - x0) / (x1 - x0)
    y = y0 + (y1 - y0) * (3 * t * t - 2 * t * t * t)
    slope = (y1 - y0) * (6 * t - 6 * t * t) / (x1 - x0)
    return abs(py - y) / math.sqrt(1.0 + slope * slope) - half_width


def over(dst, colour, alpha):
    """Source-over compositing of a straight-alpha colour onto a straight-alpha pixel."""
    if alpha <= 0.0:
        return dst
    sa = colour[3] / 255.0 * alpha
    da = dst[3] / 255.0
    oa = sa + da * (1.0 - sa)
    if oa <= 0.0:
        return (0, 0, 0, 0)
    out = [
        (colour[i] * sa + dst[i] * da * (1.0 - sa)) / oa for i in range(3)
    ]
    return (out[0], out[1], out[2], oa * 255.0)


def draw(size, painter, background=None):
    """Renders painter(u, v, scale) for every pixel centre; u and v run over a 0..100 square."""
    scale = size / 100.0
    rows = []
    for j in range(size):
        row = []
        for i in range(size):
            u = (i + 0.5) / scale
            v = (j + 0.5) / scale
            pixel = background if background else (0, 0, 0, 0)
            for colour, distance in painter(u, v):
                pixel = over(pixel, colour, coverage(distance, scale))
            row.append(tuple(int(round(c)) for c in pixel))
        rows.append(row)
    return rows


def icon_layers(u, v):
    """The program icon: a patch box with two jacks joined by a wire."""
    body = rounded_box(u, v, 6, 6, 88, 88, 18)
    yield BORDER, body
    yield PAPER, body + 4
    yield WIRE, s_wire(u, v, 27, 32, 73, 68, 5)
    for cx, cy in ((27, 32), (73, 68)):
        ring = circle(u, v, cx, cy, 12)
        yield BORDER, ring
        yield JACK, ring + 3.5


def folder_layers(u, v):
    """A folder: tab behind, body in front, a light fold along the top of the body."""
    yield FOLDER_DARK, rounded_box(u, v, 6, 16, 40, 24, 6)
    yield FOLDER_DARK, rounded_box(u, v, 4, 26, 92, 62, 8)
    yield FOLDER, rounded_box(u, v, 8, 30, 84, 54, 5)
    yield argb(0x60ffffff), rounded_box(u, v, 8, 30, 84, 8, 3)


def png(rows, alpha):
    height = len(rows)
    width = len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a) if alpha else (r, g, b))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


MAGNIFYING_GLASS_SVG = b"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <rect x="0" y="0" width="64" height="64" fill="none"/>
  <circle cx="26" cy="26" r="17" fill="#eeece1" fill-opacity="0.7" stroke="#4c4c66" stroke-width="6"/>
  <path d="M15 22 A11 11 0 0 1 22 15" fill="none" stroke="#ffffff" stroke-width="3" stroke-linecap="round"/>
  <path d="M39 39 L57 57" fill="none" stroke="#4c4c66" stroke-width="9" stroke-linecap="round"/>
</svg>
"""

GENERATED = "// Generated by launcher/tools/make_resources.py: run it from the repository root to rebuild.\n"


def write_namespace(name, resources, extra_declarations=""):
    header = [GENERATED, "#pragma once\n\n", "namespace %s\n{\n" % name]
    for symbol, data in resources:
        header.append("    extern const char* const %s;\n" % symbol)
        header.append("    constexpr int %sSize = %d;\n" % (symbol, len(data)))
    header.append(extra_declarations)
    header.append("}\n")
    with open(os.path.join(OUT, name + ".h"), "w") as f:
        f.write("".join(header))

    source = [GENERATED, '#include "%s.h"\n\n' % name, "namespace\n{\n"]
    for symbol, data in resources:
        source.append("    const unsigned char %sData[] = {\n" % symbol)
        for start in range(0, len(data), 20):
            source.append("        " + ",".join(str(b) for b in data[start:start + 20]) + ",\n")
        source.append("        0 };\n")
    source.append("}\n\n")
    for symbol, data in resources:
        source.append("const char* const %s::%s = reinterpret_cast<const char*> (%sData);\n"
                      % (name, symbol, symbol))
    with open(os.path.join(OUT, name + ".cpp"), "w") as f:
        f.write("".join(source))


def main():
    icon = {size: draw(size, icon_layers) for size in (16, 256, 512)}
    opaque = {size: draw(size, icon_layers, background=(255, 255, 255, 255)) for size in (16, 256, 512)}
    folder = draw(32, folder_layers)

    write_namespace("Images", [
        ("icon16_png", png(icon[16], True)),
        ("icon512_png", png(icon[512], True)),
    ])
    write_namespace("LookAndFeelImages", [
        ("lookandfeelfolder_32_png", png(folder, True)),
        ("magnifyingglass_svg", MAGNIFYING_GLASS_SVG),
    ])
    os.makedirs(os.path.join(OUT, "icons"), exist_ok=True)
    for size in (16, 256, 512):
        with open(os.path.join(OUT, "icons", "VARDENLauncher-%d.png" % size), "wb") as f:
            f.write(png(icon[size], True))

    write_namespace("BinaryData", [
        ("icon16_png", png(opaque[16], False)),
        ("icon256_png", png(opaque[256], False)),
        ("icon512_png", png(opaque[512], False)),
    ], "\n    /** The bytes of a resource by its symbol name (\"icon16_png\"), or nullptr with size 0. */\n"
       "    const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);\n")


if __name__ == "__main__":
    main()
