#!/usr/bin/env python3
"""Opens a BMP written by the runner's capture with a reader of its own and compares its pixels
with the expected red, green, blue bytes written beside it by desktop_image_tests."""
import struct
import sys

folder = sys.argv[1]
data = open(folder + "/capture.bmp", "rb").read()
expected = open(folder + "/expected.rgb", "rb").read()
magic, size, _, _, offset = struct.unpack_from("<2sIHHI", data, 0)
header, width, height, planes, bits, compression, image_size = struct.unpack_from("<IiiHHII", data, 14)
assert magic == b"BM", magic
assert size == len(data), (size, len(data))
assert offset == 54 and header == 40 and planes == 1 and compression == 0
assert bits in (24, 32), bits
assert image_size + 54 == size
stride = (width * bits + 31) // 32 * 4
rows = abs(height)
got = bytearray()
for y in range(rows):
    row = (rows - 1 - y) if height > 0 else y
    for x in range(width):
        b, g, r = data[offset + row * stride + x * (bits // 8):][:3]
        got += bytes((r, g, b))
assert len(got) == len(expected), (len(got), len(expected))
bad = sum(1 for i in range(0, len(got), 3) if got[i:i + 3] != expected[i:i + 3])
assert bad == 0, "%d pixels differ" % bad
print("capture.bmp: %d x %d, %d-bit, all pixels as drawn" % (width, rows, bits))
