"""Times Pillow's quantize(256) on the frames that bench_color wrote.

Usage: color_pillow.py FRAMES [ROUNDS]
FRAMES holds three little-endian 32-bit numbers (frame count, width, height) and then the
frames' RGB bytes, top row first. Prints one line per method: name, milliseconds per frame,
nanoseconds per pixel (CPU time, best of ROUNDS passes over all frames).
"""
import struct
import sys
import time

from PIL import Image


def main():
    path = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with open(path, "rb") as f:
        count, width, height = struct.unpack("<III", f.read(12))
        size = width * height * 3
        frames = [Image.frombytes("RGB", (width, height), f.read(size)) for _ in range(count)]
    for name, method in (("FASTOCTREE", Image.Quantize.FASTOCTREE),
                         ("MEDIANCUT", Image.Quantize.MEDIANCUT)):
        best = float("inf")
        for _ in range(rounds):
            start = time.process_time()
            for frame in frames:
                frame.quantize(256, method=method)
            best = min(best, time.process_time() - start)
        per_frame = best / count
        print(f"{name} {per_frame * 1e3:.3f} {per_frame * 1e9 / (width * height):.2f}")


if __name__ == "__main__":
    main()
