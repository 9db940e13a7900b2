#!/usr/bin/env python3
"""Saves what the X server's screen shows as a PNG: grab_screen.py OUT.png [WIDTH HEIGHT].

Reads the root window through Xlib (ctypes, nothing to install) and writes an RGB PNG with zlib.
Used by take_screenshot.sh under Xvfb.
"""

import ctypes
import struct
import sys
import zlib


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong),
    ]


def grab(width, height):
    xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                               ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    xlib.XGetImage.restype = ctypes.POINTER(XImage)
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("grab_screen.py: no X display")
    image = xlib.XGetImage(display, xlib.XDefaultRootWindow(display), 0, 0, width, height, 0xFFFFFFFF, 2).contents
    if image.bits_per_pixel != 32:
        sys.exit("grab_screen.py: expected 32 bits per pixel, got %d" % image.bits_per_pixel)

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(image.red_mask), shift(image.green_mask), shift(image.blue_mask)]
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        row = ctypes.string_at(ctypes.addressof(image.data.contents) + y * image.bytes_per_line, width * 4)
        for x in range(width):
            pixel = struct.unpack_from("<I", row, x * 4)[0]
            raw += bytes((pixel >> s) & 255 for s in shifts)
    return bytes(raw)


def png(raw, width, height):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1]
    width = int(sys.argv[2]) if len(sys.argv) > 2 else 1280
    height = int(sys.argv[3]) if len(sys.argv) > 3 else 720
    with open(out, "wb") as f:
        f.write(png(grab(width, height), width, height))


if __name__ == "__main__":
    main()
