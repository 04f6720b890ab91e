#!/usr/bin/env bash
# Makes the BMP fixtures of the platform tests with ImageMagick (and a few lines of Python
# for the layouts ImageMagick does not write), and next to each BMP the colours ImageMagick
# reads from it (<name>.txt, its "txt:" dump). Run once from this folder; the results are
# committed.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 7 x 5 pictures: odd width so that every bit count pads its rows. "many" has 35 colours,
# "few" has 6.
python3 - "$tmp" <<'PY'
import sys
out = sys.argv[1]
def ppm(name, colour):
    rows = [" ".join("%d %d %d" % colour(x, y) for x in range(7)) for y in range(5)]
    open(out + "/" + name, "w").write("P3\n7 5\n255\n" + "\n".join(rows) + "\n")
ppm("many.ppm", lambda x, y: (x * 40, y * 60, (x * 37 + y * 91) % 256))
six = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0), (255, 255, 0)]
ppm("few.ppm", lambda x, y: six[(x + 2 * y) % 6])
PY
convert -compress none "$tmp/many.ppm" -threshold 50% -type bilevel BMP3:bits1.bmp
convert -compress none "$tmp/few.ppm" -type palette BMP3:bits4.bmp
convert -compress none "$tmp/many.ppm" -type palette BMP3:bits8.bmp
convert -compress none "$tmp/many.ppm" -type truecolor BMP3:bits24.bmp
convert -compress none "$tmp/many.ppm" -alpha on -type truecoloralpha BMP:bits32.bmp
convert -compress none "$tmp/many.ppm" -type truecolor -define bmp:subtype=RGB555 BMP:rgb555.bmp
convert -compress none "$tmp/many.ppm" -type truecolor -define bmp:subtype=RGB565 BMP:rgb565.bmp

# Layouts that ImageMagick does not write, made from its files: a top-down 24-bit image
# (negative height), an 8-bit image whose table holds only the colours used (biClrUsed), a
# 16-bit 5-5-5 image with the plain 40-byte header and no bit fields, and a 24-bit image with
# the old 12-byte core header.
python3 - <<'PY'
import struct

def parts(name):
    d = open(name, "rb").read()
    off = struct.unpack_from("<I", d, 10)[0]
    hs = struct.unpack_from("<I", d, 14)[0]
    return d, off, hs

def bmp(info, table, rows):
    off = 14 + len(info) + len(table)
    return b"BM" + struct.pack("<IHHI", off + len(rows), 0, 0, off) + info + table + rows

d, off, hs = parts("bits24.bmp")
w, h = struct.unpack_from("<ii", d, 18)
stride = (w * 24 + 31) // 32 * 4
rows = [d[off + i * stride: off + (i + 1) * stride] for i in range(h)]
info = bytearray(d[14:14 + hs])
struct.pack_into("<i", info, 8, -h)
open("topdown24.bmp", "wb").write(bmp(bytes(info), b"", b"".join(reversed(rows))))
core = struct.pack("<IHHHH", 12, w, h, 1, 24)
open("core24.bmp", "wb").write(bmp(core, b"", d[off:off + h * stride]))

d, off, hs = parts("bits8.bmp")
w, h = struct.unpack_from("<ii", d, 18)
stride = (w * 8 + 31) // 32 * 4
pixels = d[off:off + h * stride]
used = max(pixels[r * stride + x] for r in range(h) for x in range(w)) + 1
info = bytearray(d[14:14 + hs])
struct.pack_into("<I", info, 32, used)
open("shorttable8.bmp", "wb").write(bmp(bytes(info), d[14 + hs:14 + hs + 4 * used], pixels))

d, off, hs = parts("rgb555.bmp")
info = bytearray(d[14:54])
struct.pack_into("<I", info, 0, 40)
struct.pack_into("<I", info, 16, 0)
open("rgb555plain.bmp", "wb").write(bmp(bytes(info), b"", d[off:]))
PY

for f in *.bmp; do
  convert "$f" -alpha off txt:- > "${f%.bmp}.txt"
done
