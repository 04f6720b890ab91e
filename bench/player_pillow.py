"""Pillow's side of bench_player: composes every frame of a list of GIFs on request.

Reads lines "LIST CYCLES" from standard input; LIST holds one GIF path a line. For each line it
runs one pass: every file is opened from memory, and every frame in turn is sought and loaded
(Pillow composes a frame over the ones before it), CYCLES times over, as a looping player shows
them. A frame that is not true colour yet (the first one of a palette image) is converted to
RGBA, so that every frame ends as a true-colour picture, as the player's screen is. Answers each
line with "frames cpu-seconds" of that pass.

By hand: echo "list.txt 1" | /usr/bin/python3 bench/player_pillow.py
"""
import io
import sys
import time

from PIL import Image


def one_pass(data, cycles):
    frames = 0
    start = time.process_time()
    for blob in data:
        with Image.open(io.BytesIO(blob)) as im:
            for _ in range(cycles):
                for i in range(im.n_frames):
                    im.seek(i)
                    im.load()
                    if im.mode not in ("RGB", "RGBA"):
                        im.convert("RGBA")
                    frames += 1
    return frames, time.process_time() - start


def main():
    loaded = {}
    for line in sys.stdin:
        fields = line.split()
        if len(fields) != 2:
            continue
        path, cycles = fields[0], int(fields[1])
        if path not in loaded:
            with open(path) as f:
                paths = [p.strip() for p in f if p.strip()]
            loaded[path] = [open(p, "rb").read() for p in paths]
        frames, seconds = one_pass(loaded[path], cycles)
        print(f"{frames} {seconds:.6f}", flush=True)


if __name__ == "__main__":
    main()
