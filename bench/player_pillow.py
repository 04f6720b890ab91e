"""Times Pillow composing every frame of the GIFs that bench_player lists.

Usage: player_pillow.py LIST [ROUNDS]
LIST holds one GIF path a line. Each pass opens every file from memory, seeks to every frame
in turn and converts it to RGBA (Pillow composes the frame over the ones before it). Prints
"frames milliseconds-per-frame" for the best of ROUNDS passes (CPU time).
"""
import io
import sys
import time

from PIL import Image


def main():
    with open(sys.argv[1]) as f:
        paths = [line.strip() for line in f if line.strip()]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    data = [open(p, "rb").read() for p in paths]
    best = float("inf")
    frames = 0
    for _ in range(rounds):
        frames = 0
        start = time.process_time()
        for blob in data:
            with Image.open(io.BytesIO(blob)) as im:
                for i in range(im.n_frames):
                    im.seek(i)
                    im.convert("RGBA")
                    frames += 1
        best = min(best, time.process_time() - start)
    print(f"{frames} {best / frames * 1e3:.4f}")


if __name__ == "__main__":
    main()
